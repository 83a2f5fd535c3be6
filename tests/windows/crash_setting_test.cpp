// A crash in the test prefix ends its process at once, with the exception as
// its exit code, rather than waiting in a debugger or a dialog for a click.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace zelvane::platform {
namespace {

using namespace std::chrono_literals;

TEST(CrashSetting, ACrashedProgramEndsAtOnceWithItsException) {
  const std::string program =
      *parent_directory(*current_executable_path()) + "\\crashing-child.exe";
  RunLimits limits;
  // A held crash never ends by itself; this only bounds the test.
  limits.time_limit = 120s;
  auto run = run_and_capture(program, {}, limits);
  ASSERT_TRUE(run.ok()) << run.error();
  ASSERT_EQ(run->end, RunEnd::kExited) << "the crash was held until the time limit";
  EXPECT_EQ(static_cast<DWORD>(run->exit_code), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
}

}  // namespace
}  // namespace zelvane::platform
