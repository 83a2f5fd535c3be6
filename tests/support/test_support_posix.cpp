/*
 * The POSIX side of the test support: temporary folders, the environment, and looking at or
 * signalling processes by pid. The functions that signal refuse pids of zero or less, which kill()
 * would take as process groups or every process it may reach.
 */
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "support/test_support.hpp"

namespace zelvane::testing {

std::string make_temporary_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zelvane-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the Xs, so it needs a writable buffer ending in a null.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return name.data();
}

void set_environment_variable(const std::string& name, const std::string& value) {
  setenv(name.c_str(), value.c_str(), 1);
}

std::string FakeAgent::binary() {
  return FAKE_AGENT_PATH;
}

bool process_alive(int pid) {
  // Signal 0 delivers nothing; it just tests whether the pid can be signalled.
  if (pid <= 0 || kill(pid, 0) != 0) return false;
  // A zombie has ended; it only waits to be collected.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name may itself contain ')', so the last one counts: in "42 (a) b) Z 1" the state two
  // places on is Z, hence false. Without a readable stat file, the answer from kill() stands.
  auto close_paren = content.rfind(')');
  return close_paren == std::string::npos || content.substr(close_paren + 2, 1) != "Z";
}

void kill_process(int pid) {
  if (pid > 0) kill(pid, SIGKILL);
}

bool pause_process(int pid) {
  return pid > 0 && kill(pid, SIGSTOP) == 0;
}

void continue_process(int pid) {
  if (pid > 0) kill(pid, SIGCONT);
}

bool posix_system() {
  return true;
}

}  // namespace zelvane::testing
