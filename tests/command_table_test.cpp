/*
 * Runs the application's commands by name with JSON arguments against a fake agent, a scripted
 * folder picker and an app that records what is published. A call goes through the command table
 * to the supervisor, and the tests then look at up to four traces: the answer, the agent's
 * recorded invocations, the published statuses and the saved preferences. The tables cover input
 * that is refused and agent failures that become user-facing text; the single tests follow whole
 * commands. The fixture is built anew for each test, so no counts carry over.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "support/test_support.hpp"

namespace zelvane {
namespace {

using nlohmann::json;
using testing::FakeAgent;
using testing::SupervisorInternals;

// Answers at once with whatever the test stored. Left unset, the answer is nullopt, which is how a
// cancelled dialog looks to the command.
class ScriptedPicker : public FolderPicker {
 public:
  std::optional<std::string> answer;
  std::optional<std::string> pick_folder() override { return answer; }
};

// Member order matters: supervisor_ and app_ refer into rig_, and table_ is built from supervisor_
// and picker_, so it comes last and is destroyed first.
class Commands : public ::testing::Test {
 protected:
  // The table answers with JSON text, which is parsed here so tests can compare values. An error
  // is passed on unchanged; a success that is not valid JSON throws and fails the test.
  Result<json> invoke(std::string_view command, const json& arguments = json::object()) {
    auto result = table_.invoke(command, arguments);
    if (!result) return std::move(result).take_error();
    return json::parse(*result);
  }
  // Keeps the full argument lists in the order they were recorded, so a comparison checks the
  // number of runs as well as their arguments. It relies on each invocation having its subcommand
  // first.
  std::vector<std::vector<std::string>> runs_of(const std::string& subcommand) {
    std::vector<std::vector<std::string>> result;
    for (const auto& args : agent_.invocations()) {
      if (args[0] == subcommand) result.push_back(args);
    }
    return result;
  }

  // Reads the file afresh on each call, so it shows what reached the disk and not what the
  // supervisor holds in memory.
  json saved_prefs() { return json::parse(testing::read_text(rig_.prefs_file())); }

  FakeAgent agent_;
  ScriptedPicker picker_;
  testing::SupervisorRig rig_;
  AgentSupervisor& supervisor_ = rig_.supervisor;
  testing::RecordingApp& app_ = rig_.app;
  CommandTable table_{supervisor_, picker_};
};

struct DecodeCase {
  const char* name;
  const char* command;
  json arguments;
  const char* rejection;  // nullptr: accepted
};

// Commands already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class InputDecoding : public Commands, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(InputDecoding, RejectsBeforeTheBodyRuns) {
  // A copy taken by value, so a change made by the command cannot alter what it is later compared
  // with.
  auto status_before = *supervisor_.snapshot_status();
  auto result = invoke(GetParam().command, GetParam().arguments);
  if (GetParam().rejection == nullptr) {
    EXPECT_TRUE(result.ok()) << result.error();
    return;
  }
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().rejection);
  // A refusal must leave no trace: the status is unchanged, no agent was run and nothing was
  // published.
  EXPECT_EQ(*supervisor_.snapshot_status(), status_before);
  EXPECT_TRUE(agent_.invocations().empty());
  EXPECT_EQ(app_.count(), 0u);
}

// An array fills the input's fields by position, so [false] is accepted for a single field while
// lengths 0 and 2 are refused. Unknown keys are ignored, and the first missing field in
// declaration order is the one named: with only rootDir given, that is apiBaseUrl. Empty strings
// do pass decoding and are stopped by the command's own check, hence the different text.
INSTANTIATE_TEST_SUITE_P(
    Table, InputDecoding,
    ::testing::Values(
        DecodeCase{"KeepAliveString",
                   "set_keep_alive_on_exit",
                   {{"input", {{"keepAliveOnExit", "true"}}}},
                   "invalid args `input` for command `set_keep_alive_on_exit`: invalid type: "
                   "string \"true\", expected a boolean"},
        DecodeCase{"KeepAliveNumber",
                   "set_keep_alive_on_exit",
                   {{"input", {{"keepAliveOnExit", 0}}}},
                   "invalid args `input` for command `set_keep_alive_on_exit`: invalid type: "
                   "integer `0`, expected a boolean"},
        DecodeCase{"KeepAliveArrayOfOne",
                   "set_keep_alive_on_exit",
                   {{"input", json::array({false})}},
                   nullptr},
        DecodeCase{"KeepAliveExtraKey",
                   "set_keep_alive_on_exit",
                   {{"input", {{"keepAliveOnExit", false}, {"more", 1}}}},
                   nullptr},
        DecodeCase{"KeepAliveArrayOfTwo",
                   "set_keep_alive_on_exit",
                   {{"input", json::array({true, false})}},
                   "invalid args `input` for command `set_keep_alive_on_exit`: invalid length 2, "
                   "expected an array of 1 elements"},
        DecodeCase{"KeepAliveEmptyArray",
                   "set_keep_alive_on_exit",
                   {{"input", json::array()}},
                   "invalid args `input` for command `set_keep_alive_on_exit`: invalid length 0, "
                   "expected an array of 1 elements"},
        DecodeCase{"KeepAliveNull",
                   "set_keep_alive_on_exit",
                   {{"input", nullptr}},
                   "invalid args `input` for command `set_keep_alive_on_exit`: invalid type: "
                   "null, expected struct KeepAliveInput"},
        DecodeCase{"ConnectWithoutPairCode",
                   "connect",
                   {{"input", {{"apiBaseUrl", "u"}, {"rootDir", "/r"}}}},
                   "invalid args `input` for command `connect`: missing field `pairCode`"},
        DecodeCase{"ConnectWithoutFirstTwo",
                   "connect",
                   {{"input", {{"rootDir", "/r"}}}},
                   "invalid args `input` for command `connect`: missing field `apiBaseUrl`"},
        DecodeCase{"ConnectEmptyStringsPassDecoding",
                   "connect",
                   {{"input", {{"apiBaseUrl", ""}, {"pairCode", ""}, {"rootDir", ""}}}},
                   "Missing required fields"},
        DecodeCase{"UpdateRootWithoutArguments", "update_root_dir", nullptr,
                   "invalid args `input` for command `update_root_dir`: missing required key "
                   "`input`"},
        DecodeCase{"UpdateRootWithoutInput", "update_root_dir", json::object(),
                   "invalid args `input` for command `update_root_dir`: missing required key "
                   "`input`"},
        DecodeCase{"NameDiffersInCase", "Bootstrap_Status", json::object(),
                   "unknown command `Bootstrap_Status`"},
        DecodeCase{"UnknownName", "open_shell", json::object(), "unknown command `open_shell`"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each of the two calls publishes once, so two statuses are expected, and the first equals the
// answer its caller got. The unknown argument is ignored.
TEST_F(Commands, BootstrapAndGetStatusAgreeAndBothPublish) {
  auto bootstrap = invoke("bootstrap_status", {{"ignored", true}});
  auto again = invoke("get_connection_status");
  ASSERT_TRUE(bootstrap.ok() && again.ok());
  EXPECT_EQ(*bootstrap, *again);
  ASSERT_EQ(app_.statuses().size(), 2u);
  EXPECT_EQ(app_.statuses()[0], *bootstrap);
}

TEST_F(Commands, KeepAliveIsStoredAndSavedEvenWhenTheFileIsReadOnly) {
  // Saving first creates the file that chmod needs, holding the value true that the failed save
  // must leave in place.
  ASSERT_TRUE(SupervisorInternals::save_prefs(supervisor_).ok());
  // File modes do not normally hold back root, so the refused write depends on running as an
  // ordinary user.
  chmod(rig_.prefs_file().c_str(), 0444);
  auto result = invoke("set_keep_alive_on_exit", {{"input", {{"keepAliveOnExit", false}}}});
  ASSERT_TRUE(result.ok()) << result.error();
  // The answer and the supervisor's memory both take the new value although the save failed; only
  // the file still says true.
  EXPECT_EQ((*result)["keepAliveOnExit"], false);
  EXPECT_FALSE(supervisor_.snapshot_status()->keep_alive_on_exit);
  EXPECT_EQ(saved_prefs()["keepAliveOnExit"], true);

  chmod(rig_.prefs_file().c_str(), 0644);
  // The value in memory is already false here, so this passes only if the command saves even when
  // nothing changes.
  ASSERT_TRUE(invoke("set_keep_alive_on_exit", {{"input", {{"keepAliveOnExit", false}}}}).ok());
  EXPECT_EQ(saved_prefs()["keepAliveOnExit"], false);
}

// Trimming must know the no-break space, which is two bytes in UTF-8, as well as tabs and
// newlines. The space inside "Shared folder" stays, and only the pair code is upper-cased.
TEST_F(Commands, ConnectPairsWithTrimmedUpperCasedValuesThenStarts) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  auto result = invoke("connect", {{"input",
                                    {{"apiBaseUrl", " http://127.0.0.1:8787 \u00a0"},
                                     {"pairCode", "  abcd1234\t"},
                                     {"rootDir", "/home/me/Shared folder\n"}}}});
  ASSERT_TRUE(result.ok()) << result.error();
  // The answer itself already says connected, so the command does not return before the worker's
  // link is up.
  EXPECT_EQ((*result)["phase"], "connected");
  EXPECT_EQ(runs_of("pair"), (std::vector<std::vector<std::string>>{
                                 {"pair", "--api-base", "http://127.0.0.1:8787", "--pair-code",
                                  "ABCD1234", "--root-dir", "/home/me/Shared folder"}}));
  EXPECT_EQ(agent_.count("run"), 1u);
}

struct AgentFailureCase {
  const char* name;
  const char* command;
  json answer;
  const char* rejection;
};

class AgentFailure : public Commands, public ::testing::WithParamInterface<AgentFailureCase> {};

TEST_P(AgentFailure, IsTurnedIntoTheUsersText) {
  // Picks the subcommand that the tested command runs. The std::string makes this a comparison of
  // text; two char pointers would be compared by address.
  agent_.set_scenario(
      {{GetParam().command == std::string("connect") ? "pair" : "set-root", GetParam().answer}});
  json input = {{"apiBaseUrl", "u"}, {"pairCode", "c"}, {"rootDir", "/r"}};
  auto result = invoke(GetParam().command, {{"input", input}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().rejection);
  // A failed agent call ends the command: no worker is started after a failed pairing, and no
  // status is published.
  EXPECT_EQ(agent_.count("run"), 0u);
  EXPECT_EQ(app_.count(), 0u);
}

// The reason is the trimmed stderr, then stdout if that is blank, then a fixed text that differs
// by command. With stderr " \n" and stdout "Unknown code." the user reads "Pairing failed: Unknown
// code."
INSTANTIATE_TEST_SUITE_P(
    Table, AgentFailure,
    ::testing::Values(
        AgentFailureCase{"PairStderrOnly",
                         "connect",
                         {{"exitCode", 1}, {"stderr", " Code expired.\n"}, {"stdout", "noise"}},
                         "Pairing failed: Code expired."},
        AgentFailureCase{"PairStdoutWhenStderrBlank",
                         "connect",
                         {{"exitCode", 1}, {"stderr", " \n"}, {"stdout", "Unknown code."}},
                         "Pairing failed: Unknown code."},
        AgentFailureCase{"PairBothBlank",
                         "connect",
                         {{"exitCode", 1}},
                         "Pairing failed: Verify pairing code, folder, and API URL."},
        AgentFailureCase{"SetRootBothBlank",
                         "update_root_dir",
                         {{"exitCode", 1}},
                         "Unable to update shared folder: unknown error"},
        AgentFailureCase{"SetRootWithReason",
                         "update_root_dir",
                         {{"exitCode", 1}, {"stderr", "Folder /r does not exist."}},
                         "Unable to update shared folder: Folder /r does not exist."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, BlankFieldsAreRefusedWithoutRunningAnAgent) {
  // Nothing could be found either: the fields are checked first.
  testing::SupervisorRig without_agent(testing::fast_settings(), std::nullopt);
  CommandTable table(without_agent.supervisor, picker_);
  // Three spaces count as blank because the check looks at the trimmed value, and one blank field
  // is enough to refuse the call.
  auto result = table.invoke(
      "connect", {{"input", {{"apiBaseUrl", "   "}, {"pairCode", "X"}, {"rootDir", "/r"}}}});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Missing required fields");
  EXPECT_TRUE(agent_.invocations().empty());
}

TEST_F(Commands, UpdateRootShowsTheFolderTheAgentReportsAndKeepsTheWorker) {
  agent_.set_scenario({{"run", {{"connectAfterMs", 0}}}});
  ASSERT_TRUE(invoke("start_connection").ok());
  auto pid = supervisor_.worker_id();
  // Without this check, two empty ids would compare equal at the end and the test would pass with
  // no worker at all.
  ASSERT_TRUE(pid.has_value());
  auto result = invoke("update_root_dir", {{"input", {{"rootDir", " /srv/new\n"}}}});
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["rootDir"], "/srv/new");
  EXPECT_EQ((*result)["phase"], "connected");
  EXPECT_EQ(runs_of("set-root"),
            (std::vector<std::vector<std::string>>{{"set-root", "--root-dir", "/srv/new"}}));
  // The same id before and after shows that the folder changed without a restart of the worker.
  EXPECT_EQ(supervisor_.worker_id(), pid);
}

// Stopping goes through both phases even when there is nothing to stop, so the window sees the
// same sequence in either case.
TEST_F(Commands, StopWithNoWorkerPublishesStoppingThenDisconnected) {
  auto result = invoke("stop_connection");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)["phase"], "disconnected");
  EXPECT_EQ((*result)["desired"], "disconnected");
  EXPECT_EQ(app_.phases(), (std::vector<std::string>{"stopping", "disconnected"}));
}

TEST_F(Commands, InputNestedTooDeepIsRefusedNotFollowed) {
  json deep = json::array();
  for (int level = 0; level < 20000; ++level) {
    // Appending to an explicit array is sure to add a level; with some compilers, braces around a
    // single json value copy it without nesting.
    json outer = json::array();
    // Moved and not copied, since copying recurses through all the levels built so far and would
    // be repeated on each pass.
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  json arguments = json::object();
  arguments["input"] = std::move(deep);
  auto result = invoke("update_root_dir", arguments);
  ASSERT_FALSE(result.ok());
  // The depth is reported as an ordinary error, so the decoder has to give up at a limit and not
  // recurse until the stack runs out.
  EXPECT_EQ(result.error(),
            "invalid args `input` for command `update_root_dir`: recursion limit exceeded");
  EXPECT_TRUE(agent_.invocations().empty());
}

TEST_F(Commands, PickFolderGivesThePathOrNull) {
  auto cancelled = invoke("pick_folder");
  ASSERT_TRUE(cancelled.ok());
  // Cancelling is a success with a null value, not an error.
  EXPECT_TRUE(cancelled->is_null());
  // A Linux path may hold any bytes, but JSON text must be UTF-8. The valid pair C3 A9 is kept,
  // while FF, which never occurs in UTF-8, becomes the replacement character U+FFFD, the bytes EF
  // BF BD.
  picker_.answer = "/home/me/caf\xC3\xA9 \xFF";
  auto chosen = invoke("pick_folder");
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(*chosen, "/home/me/caf\xC3\xA9 \xEF\xBF\xBD");
}

}  // namespace
}  // namespace zelvane
