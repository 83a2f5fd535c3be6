// Ends a Windows test program that crashes at once, naming the test and the
// exception, rather than leaving it to a debugger or a dialog that waits for
// a click nobody gives. Linked into every Windows test program.

#include <windows.h>

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

namespace {

// Written by the test thread, read only by the filter, which must not lock or
// allocate: it may run on a heap or a lock the crash left broken.
char current_test[512] = "(between tests)";

void remember(const char* text) {
  std::strncpy(current_test, text, sizeof current_test - 1);
  current_test[sizeof current_test - 1] = '\0';
}

LONG WINAPI report_crash(EXCEPTION_POINTERS* exception) {
  const EXCEPTION_RECORD* record = exception->ExceptionRecord;
  std::fprintf(stderr, "\nCRASHED: %s: exception 0x%08lx at %p; ending the test program\n",
               current_test, static_cast<unsigned long>(record->ExceptionCode),
               record->ExceptionAddress);
  std::fflush(nullptr);
  ::TerminateProcess(::GetCurrentProcess(), record->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

class CrashReportListener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    std::string name = std::string(test.test_suite_name()) + "." + test.name();
    remember(name.c_str());
  }
  void OnTestEnd(const ::testing::TestInfo&) override { remember("(between tests)"); }
};

[[maybe_unused]] const bool kInstalled = [] {
  // No system error box either: a test that makes one would wait for a click.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::SetUnhandledExceptionFilter(report_crash);
  ::testing::UnitTest::GetInstance()->listeners().Append(new CrashReportListener);
  return true;
}();

}  // namespace
