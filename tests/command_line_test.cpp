// The application reads its command line once; what the window needs comes
// from that one reading.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/command_line.hpp"

namespace zelvane {
namespace {

struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's name
  CommandLineAction action;
  bool automation;
  std::string error;
};

class CommandLineReading : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLineReading, DecidesByTheFirstArgumentThatDoes) {
  std::vector<std::string> words{"zelvane"};
  words.insert(words.end(), GetParam().arguments.begin(), GetParam().arguments.end());
  std::vector<char*> argv;
  for (auto& word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);

  CommandLine read = read_command_line(static_cast<int>(words.size()), argv.data());
  EXPECT_EQ(read.action, GetParam().action);
  EXPECT_EQ(read.automation, GetParam().automation);
  EXPECT_EQ(read.error, GetParam().error);
}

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

}  // namespace
}  // namespace zelvane
