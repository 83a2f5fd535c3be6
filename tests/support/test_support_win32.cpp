#include <windows.h>

#include <atomic>
#include <stdexcept>

#include "platform/paths.hpp"
#include "support/test_support.hpp"

namespace zelvane::testing {

namespace {

// The user's temporary folder, however long its name. In the code page's
// bytes, as the rest of the test support opens files.
std::string temporary_folder() {
  std::string temp(256, '\0');
  for (;;) {
    // The size it needs when the buffer is too small, else the length it wrote.
    DWORD length = ::GetTempPathA(static_cast<DWORD>(temp.size()), temp.data());
    if (length == 0) throw std::runtime_error("no temporary folder");
    if (length < temp.size()) return temp.substr(0, length);
    temp.resize(length + 1);
  }
}

}  // namespace

std::string make_temporary_folder() {
  static std::atomic<int> counter{0};
  const std::string temp = temporary_folder();
  // Process ids come back soon; a folder left by an earlier run is not fresh.
  for (;;) {
    std::string path = temp + "zelvane-test-" + std::to_string(::GetCurrentProcessId()) + "-" +
                       std::to_string(counter++);
    if (::CreateDirectoryA(path.c_str(), nullptr)) return path;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) throw std::runtime_error("no temporary folder");
  }
}

void set_environment_variable(const std::string& name, const std::string& value) {
  ::SetEnvironmentVariableA(name.c_str(), value.c_str());
}

std::string FakeAgent::binary() {
  // Built beside the test program.
  return *platform::parent_directory(*platform::current_executable_path()) + "\\fake-agent.exe";
}

bool process_alive(int pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return alive;
}

void kill_process(int pid) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  ::TerminateProcess(process, 1);
  ::CloseHandle(process);
}

bool pause_process(int) {
  return false;
}

void continue_process(int) {}

bool posix_system() {
  return false;
}

}  // namespace zelvane::testing
