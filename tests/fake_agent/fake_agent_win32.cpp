#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "agent_command_line.hpp"
#include "fake_agent_os.hpp"
#include "support/own_path_win32.hpp"

namespace fake_agent {

namespace {
// The exit code Windows gives a process that touched memory it may not.
constexpr unsigned kAccessViolation = 0xC0000005;

// The event the application sets to ask this worker to stop; none when deaf
// to it or when nobody made one.
HANDLE stop_request = nullptr;

std::string utf8(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

using zelvane::testing::start_copy_of_self;
}  // namespace

int current_pid() {
  return static_cast<int>(::GetCurrentProcessId());
}

bool process_alive(int pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return alive;
}

void handle_termination(bool ignore) {
  if (ignore) return;
  const std::string name = std::string(zelvane::agent_command_line::kWindowsStopEventPrefix) +
                           std::to_string(::GetCurrentProcessId());
  stop_request = ::OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
}

bool terminate_requested() {
  return stop_request != nullptr && ::WaitForSingleObject(stop_request, 0) == WAIT_OBJECT_0;
}

int start_grandchild(const char* grandchild_argument, bool) {
  return static_cast<int>(start_copy_of_self(std::filesystem::path(grandchild_argument).wstring()));
}

void start_short_helper(int) {}

bool refresh_modification_time(const std::string& path) {
  // A reparse point is opened itself, never what it names; readers and the
  // next rename over the file are not kept waiting.
  HANDLE file = ::CreateFileW(std::filesystem::path(path).wstring().c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool regular =
      ::GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  FILETIME now{};
  ::GetSystemTimeAsFileTime(&now);
  bool done = regular && ::SetFileTime(file, nullptr, nullptr, &now);
  ::CloseHandle(file);
  return done;
}

void close_output() {
  ::CloseHandle(::GetStdHandle(STD_OUTPUT_HANDLE));
  ::CloseHandle(::GetStdHandle(STD_ERROR_HANDLE));
}

void die_by_signal(int) {
  std::_Exit(static_cast<int>(kAccessViolation));
}

}  // namespace fake_agent

// The arguments as the system has them, in UTF-16, so that no name outside
// the ANSI code page is lost on the way in.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i)
    arguments.push_back(fake_agent::utf8(argv[i]));
  return fake_agent::run(arguments);
}
