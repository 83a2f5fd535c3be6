// A child process for the Windows platform tests. The first argument picks
// what it does:
//   args ...              each further argument as UTF-8, each followed by NUL
//   flood LINES CODE      LINES lines of 100 digits on stdout and on stderr,
//                         interleaved, then exits with CODE
//   stdin                 the number of bytes it could read from stdin
//   exit CODE             exits with CODE (decimal, up to 4294967295)
//   sleep MS              sleeps, then exits with 0

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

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
  write(STD_ERROR_HANDLE, "unknown mode\n");
  return 100;
}
