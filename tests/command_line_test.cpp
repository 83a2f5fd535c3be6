// The application reads its command line once; what the window needs comes
// from that one reading.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/automation_settings.hpp"
#include "main/command_line.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

// Checks how an argument list is turned into an action, an automation flag and an error text, and
// how the health wait limit is read from text and from the environment. Two tables feed
// parameterised tests, and each row's name becomes the end of its test's name, so names must be
// unique within a table and hold only characters googletest accepts. The last test ties the halves
// together: the automation flag decides whether the environment variable reaches the supervisor's
// settings.
struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  CommandLineAction action;
  bool automation;
  std::string error;
};

class CommandLineReading : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineReading, DecidesByTheFirstArgumentThatDoes) {
  // The strings in words own the characters that argv points into, so words must be complete
  // before the first pointer is taken; growing it later could move them.
  std::vector<std::string> words{"zelvane"};
  words.insert(words.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  std::vector<char*> argv;
  for (auto& word : words)
    argv.push_back(word.data());
  // As for a real main, argv ends with a null pointer that the count leaves out: for --version
  // --bogus the count is 3 and argv holds 4 entries.
  argv.push_back(nullptr);

  CommandLine read = read_command_line(static_cast<int>(words.size()), argv.data());
  EXPECT_EQ(read.action, GetParam().action);
  EXPECT_EQ(read.automation, GetParam().automation);
  EXPECT_EQ(read.error, GetParam().error);
}

// The order of arguments matters: --version ahead of --bogus still shows the version, while
// --bogus ahead of --help is a usage error. --automation only sets the flag, so it may be
// repeated.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineReading,
    ::testing::Values(CommandLineCase{"Nothing", {}, CommandLineAction::open_window, false, ""},
                      CommandLineCase{
                          "Automation", {"--automation"}, CommandLineAction::open_window, true, ""},
                      CommandLineCase{"AutomationTwice",
                                      {"--automation", "--automation"},
                                      CommandLineAction::open_window,
                                      true,
                                      ""},
                      CommandLineCase{"Help", {"-h"}, CommandLineAction::show_help, false, ""},
                      CommandLineCase{"VersionBeforeAWrongOne",
                                      {"--version", "--bogus"},
                                      CommandLineAction::show_version,
                                      false,
                                      ""},
                      CommandLineCase{"UnknownOption",
                                      {"--bogus", "--help"},
                                      CommandLineAction::usage_error,
                                      false,
                                      "zelvane: Unknown option \"--bogus\"."},
                      CommandLineCase{"UnexpectedArgument",
                                      {"folder"},
                                      CommandLineAction::usage_error,
                                      false,
                                      "zelvane: Unexpected argument \"folder\"."},
                      CommandLineCase{"OptionsAreExact",
                                      {"--Automation"},
                                      CommandLineAction::usage_error,
                                      false,
                                      "zelvane: Unknown option \"--Automation\"."}),
    [](const auto& info) { return std::string(info.param.name); });

struct HealthWaitCase {
  const char* name;
  const char* value;
  long long limit_ms;  // 0: refused
};

class HealthWaitLimit : public ::testing::TestWithParam<HealthWaitCase> {};

TEST_P(HealthWaitLimit, TakesOnlyAShorterWholeLimit) {
  auto read = read_health_wait_limit(GetParam().value);
  // Zero can mark refusal because the text "0" is itself refused, so no accepted row needs it.
  if (GetParam().limit_ms == 0) {
    ASSERT_FALSE(read);
    EXPECT_NE(read.error().find(kHealthWaitVariable), std::string::npos) << read.error();
  } else {
    // This must stop the test on failure, since the next line reads the value.
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->count(), GetParam().limit_ms);
  }
}

// 12000 and 12001 sit on either side of the upper bound. The twenty nines exceed 64 bits, so an
// overflow must be refused and not wrapped into range.
INSTANTIATE_TEST_SUITE_P(Table, HealthWaitLimit,
                         ::testing::Values(HealthWaitCase{"Short", "2000", 2000},
                                           HealthWaitCase{"One", "1", 1},
                                           HealthWaitCase{"TheUsualLimit", "12000", 12000},
                                           HealthWaitCase{"Longer", "12001", 0},
                                           HealthWaitCase{"Zero", "0", 0},
                                           HealthWaitCase{"Negative", "-5", 0},
                                           HealthWaitCase{"Empty", "", 0},
                                           HealthWaitCase{"Unit", "2000ms", 0},
                                           HealthWaitCase{"Huge", "99999999999999999999", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected defaults come from a fresh SupervisorSettings, so changing the default does not
// break this test.
TEST(HealthWaitLimit, OnlyADrivenWindowReadsIt) {
  zelvane::testing::set_environment_variable(kHealthWaitVariable, "2000");
  CommandLine user;
  CommandLine driven;
  driven.automation = true;
  EXPECT_EQ(supervisor_settings_for(user).health_wait_limit, SupervisorSettings{}.health_wait_limit);
  EXPECT_EQ(supervisor_settings_for(driven).health_wait_limit, std::chrono::milliseconds(2000));
  // Text that cannot be read as a limit falls back to the default. The variable is read on each
  // call, or the 2000 from before would still show.
  zelvane::testing::set_environment_variable(kHealthWaitVariable, "soon");
  EXPECT_EQ(supervisor_settings_for(driven).health_wait_limit,
            SupervisorSettings{}.health_wait_limit);
  // The environment belongs to the whole process, so a value left here would reach later tests in
  // the same run.
  zelvane::testing::set_environment_variable(kHealthWaitVariable, "");
}

}  // namespace
}  // namespace zelvane
