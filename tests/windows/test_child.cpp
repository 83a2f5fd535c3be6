// A child process for the Windows platform tests. The first argument picks
// what it does:
//   args ...              each further argument as UTF-8, each followed by NUL
//   flood LINES CODE      LINES lines of 100 digits on stdout and on stderr,
//                         interleaved, then exits with CODE
//   stdin                 the number of bytes it could read from stdin
//   exit CODE             exits with CODE (decimal, up to 4294967295)
//   sleep MS              sleeps, then exits with 0
//   stoppable             waits for its stop event to be set, then exits with 0
//                         (3 when it has none, 4 when it waited ten minutes)
//   parent FILE MS        starts "sleep 600000", writes that child's pid to
//                         FILE, then sleeps MS and exits with 0

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include "agent_command_line.hpp"
#include "support/own_path_win32.hpp"

namespace {

constexpr DWORD kLongWaitMs = 600000;

std::string utf8(const wchar_t* text) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

// Raw writes, so no text-mode translation touches the bytes.
void write(DWORD stream, const std::string& bytes) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(stream), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

unsigned long number(const wchar_t* text) {
  return std::wcstoul(text, nullptr, 10);
}

using zelvane::testing::start_copy_of_self;

int wait_for_stop_request() {
  const std::string name = std::string(zelvane::agent_command_line::kWindowsStopEventPrefix) +
                           std::to_string(::GetCurrentProcessId());
  HANDLE stop = ::OpenEventA(SYNCHRONIZE, FALSE, name.c_str());
  if (stop == nullptr) return 3;
  return ::WaitForSingleObject(stop, kLongWaitMs) == WAIT_OBJECT_0 ? 0 : 4;
}

// Starts this program sleeping, and writes its pid to `file` (complete once
// the file is there).
int start_sleeping_child(const wchar_t* file) {
  const DWORD child = start_copy_of_self(L"sleep " + std::to_wstring(kLongWaitMs));
  if (child == 0) return 5;
  std::wstring partial = std::wstring(file) + L".partial";
  HANDLE out = ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return 6;
  std::string pid = std::to_string(child);
  DWORD written = 0;
  bool done = ::WriteFile(out, pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
  ::CloseHandle(out);
  if (!done || !::MoveFileExW(partial.c_str(), file, MOVEFILE_REPLACE_EXISTING)) return 6;
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"args") {
    std::string out;
    for (int i = 2; i < argc; ++i)
      out += utf8(argv[i]) + '\0';
    write(STD_OUTPUT_HANDLE, out);
    return 0;
  }
  if (mode == L"flood" && argc == 4) {
    unsigned long lines = number(argv[2]);
    for (unsigned long i = 0; i < lines; ++i) {
      char line[128];
      std::snprintf(line, sizeof line, "%0100lu\n", i);
      write(STD_OUTPUT_HANDLE, line);
      write(STD_ERROR_HANDLE, line);
    }
    return static_cast<int>(number(argv[3]));
  }
  if (mode == L"stdin") {
    size_t total = 0;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &n, nullptr) &&
           n > 0) {
      total += n;
    }
    write(STD_OUTPUT_HANDLE, std::to_string(total));
    return 0;
  }
  if (mode == L"exit" && argc == 3) ::ExitProcess(static_cast<UINT>(number(argv[2])));
  if (mode == L"sleep" && argc == 3) {
    ::Sleep(number(argv[2]));
    return 0;
  }
  if (mode == L"stoppable" && argc == 2) return wait_for_stop_request();
  if (mode == L"parent" && argc == 4) {
    if (int failed = start_sleeping_child(argv[2]); failed != 0) return failed;
    ::Sleep(number(argv[3]));
    return 0;
  }
  write(STD_ERROR_HANDLE, "unknown mode\n");
  return 100;
}
