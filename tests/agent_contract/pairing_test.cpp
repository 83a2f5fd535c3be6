// `agent pair` and `agent set-root` against the real service: exit codes, the sentence on standard
// error, and what `status` says afterwards.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/browser_session.hpp"
#include "support/one_sentence.hpp"
#include "support/raw_connection.hpp"
#include "support/service_process.hpp"

namespace agent_contract {
namespace {

// Runs the agent program as a child against a service started for the test and judges it from
// outside, by exit code, output, state file and `status`. Each test builds its own scratch folder,
// service, browser session and agent, so no pairing carries over from one to the next. A code
// travels from the browser session, which asks the service for it, to the agent, which redeems it
// together with a folder. The table-driven tests change one input per row and share one body, and
// `set-root` is tried both after a pairing and without one.
enum class Code { issued, never_issued, spent, malformed };
enum class Folder { existing, missing, plain_file };
enum class Target { service, nothing_listening };

// One row of the table: the inputs of a single `agent pair` and what must come of it.
// `service_args` go on the service's command line, so a row can also change how the service treats
// its codes.
struct PairCase {
  const char* name;
  std::vector<std::string> service_args;
  Code code;
  Folder folder;
  Target target;
  int exit_code;
  const char* err_contains;  // "" for success: standard error stays empty
};

// Parameters print as their names, not as bytes.
void PrintTo(const PairCase& c, std::ostream* out) {
  *out << c.name;
}

class PairCommand : public ::testing::TestWithParam<PairCase> {};

TEST_P(PairCommand, ExitsAndExplainsAsExpected) {
  const PairCase& c = GetParam();
  ScratchDir scratch;
  ServiceProcess service(c.service_args);
  BrowserSession browser(service.base_url());
  Agent agent(scratch.path() / "config");

  // Every row asks for a real code, even those that then type another, so a wrong code is refused
  // while a live one exists.
  std::string code = browser.new_pair_code();
  // The made-up code must differ from the issued one. Should the service happen to issue ZZZZ9999,
  // YYYY8888 is typed instead; otherwise ZZZZ9999 is.
  if (c.code == Code::never_issued) code = code == "ZZZZ9999" ? "YYYY8888" : "ZZZZ9999";
  // Five letters or digits and a dash: too short for a code whether or not the dash counts.
  if (c.code == Code::malformed) code = "ABC-12";
  if (c.code == Code::spent) {
    // The code is spent by another agent with a config folder of its own. The agent under test
    // stays unpaired, so the check for exit code 2 below still means something.
    Agent first(scratch.path() / "first-config");
    ASSERT_EQ(first.pair(service.base_url(), code, scratch.make_dir("first")).exit_code, 0);
  }
  std::filesystem::path folder = scratch.make_dir("share");
  if (c.folder == Folder::missing) folder = scratch.path() / "no-such-folder";
  if (c.folder == Folder::plain_file) folder = scratch.write("a-file.txt", "x");
  // The service keeps running and the code stays good; only the address given to the agent leads
  // nowhere.
  const std::string api_base = c.target == Target::service
                                   ? service.base_url()
                                   : "http://127.0.0.1:" + std::to_string(unused_port());

  RunResult pair = agent.pair(api_base, code, folder);

  EXPECT_EQ(pair.exit_code, c.exit_code) << pair.err;
  if (c.exit_code == 0) {
    EXPECT_EQ(pair.err, "");
    RunResult status = agent.status();
    ASSERT_EQ(status.exit_code, 0) << status.err;
    auto answer = nlohmann::json::parse(status.out, nullptr, false);
    EXPECT_EQ(answer["configured"], true);
    EXPECT_EQ(answer["rootDir"], folder.string());
    EXPECT_EQ(answer["connected"], false);  // no worker yet
  } else {
    // A refusal must be one sentence that names the cause, so a row cannot pass by failing for
    // some other reason.
    EXPECT_TRUE(is_one_sentence(pair.err)) << pair.err;
    EXPECT_NE(pair.err.find(c.err_contains), std::string::npos) << pair.err;
    EXPECT_EQ(agent.status().exit_code, 2) << "a failed pairing must leave the computer unpaired";
  }
}

// Each row departs from `good_code` in one input. A spent code and one never issued get the same
// words, "not valid", while a lifetime of 0 makes an issued code "expired". The names become part
// of the test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PairCommand,
    ::testing::Values(
        PairCase{"good_code", {}, Code::issued, Folder::existing, Target::service, 0, ""},
        PairCase{"wrong_code",
                 {},
                 Code::never_issued,
                 Folder::existing,
                 Target::service,
                 1,
                 "not valid"},
        PairCase{"expired_code",
                 {"--code-lifetime", "0"},
                 Code::issued,
                 Folder::existing,
                 Target::service,
                 1,
                 "expired"},
        PairCase{"spent_code", {}, Code::spent, Folder::existing, Target::service, 1, "not valid"},
        PairCase{"malformed_code",
                 {},
                 Code::malformed,
                 Folder::existing,
                 Target::service,
                 1,
                 "8 letters or digits"},
        PairCase{"missing_folder",
                 {},
                 Code::issued,
                 Folder::missing,
                 Target::service,
                 1,
                 "does not exist"},
        PairCase{"file_instead_of_folder",
                 {},
                 Code::issued,
                 Folder::plain_file,
                 Target::service,
                 1,
                 "is not a folder"},
        PairCase{"service_unreachable",
                 {},
                 Code::issued,
                 Folder::existing,
                 Target::nothing_listening,
                 1,
                 "cannot be reached"}),
    [](const auto& info) { return std::string(info.param.name); });

// Wrong codes from every client draw on one budget; when it is spent, the live codes are retired.
constexpr int kWrongCodeBudget = 64;

// Never returns the code it is given, so a guess cannot pair by luck. The test's code does not
// change, so all its guesses are the same string, and repeats must count against the budget too.
std::string wrong_code_for(const std::string& code) {
  return code == "ZZZZZZZZ" ? "YYYYYYYY" : "ZZZZZZZZ";
}

TEST(Pairing, WrongCodesFromAnyLoopbackAddressRetireLiveCodesButNeverLockOutANewOne) {
  ScratchDir scratch;
  ServiceProcess service;
  BrowserSession browser(service.base_url());
  Agent agent(scratch.path() / "config");
  const auto folder = scratch.make_dir("share");
  const std::string code = browser.new_pair_code();

  // Each guess from another loopback address: none of them starts a budget of its own.
  for (int guess = 0; guess < kWrongCodeBudget; ++guess) {
    RawConnection guesser(service.port(), "127.0.0." + std::to_string(2 + guess));
    const std::string body = nlohmann::json{
        {"code", wrong_code_for(code)},
        {"deviceName", "guesser"},
        {"deviceKey",
         std::string(64, 'a')}}.dump();
    // Head and body go out in one send. Content-Length is taken from the finished body, so the two
    // agree whatever the JSON comes to.
    ASSERT_TRUE(guesser.send(request_head("POST", "/api/v1/agent/redeem",
                                          "Content-Type: application/json\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n") +
                             body));
    auto answer = guesser.read_response();
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->status, 404u) << "a wrong code is never answered with a lock-out";
  }

  // The session shows the retirement by itself, before anyone tries the code again.
  EXPECT_TRUE(browser.session().json()["pairCode"].is_null()) << "the live code is retired";
  // This is the right code, typed too late: it is refused as "expired", not as "not valid" like a
  // wrong one.
  RunResult retired = agent.pair(service.base_url(), code, folder);
  EXPECT_EQ(retired.exit_code, 1);
  EXPECT_NE(retired.err.find("expired"), std::string::npos) << retired.err;

  // The budget is already spent here, yet a code made afterwards pairs at the first try.
  RunResult fresh = agent.pair(service.base_url(), browser.new_pair_code(), folder);
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
}

struct LookAlikeCase {
  const char* name;
  const char* needs;  // the code must hold one of these for the case to mean something
  // Turns the issued code into what a person might type. It is a plain function pointer, so the
  // lambdas in the table must capture nothing.
  std::string (*typed)(std::string code);
};

// Parameters print as their names, not as bytes.
void PrintTo(const LookAlikeCase& c, std::ostream* out) {
  *out << c.name;
}

// Changes every occurrence, not just the first: "7K0M0PQ2" with '0' to 'O' gives "7KOMOPQ2".
std::string replaced(std::string code, char from, char to) {
  std::replace(code.begin(), code.end(), from, to);
  return code;
}

class LookAlikes : public ::testing::TestWithParam<LookAlikeCase> {};

// Draws codes until one holds a character the row can disguise, then pairs with the disguised
// form. Only the last code drawn is live, and that is the one typed.
TEST_P(LookAlikes, AreReadAsTheCharacterTheyLookLike) {
  const LookAlikeCase& c = GetParam();
  ScratchDir scratch;
  ServiceProcess service;
  BrowserSession browser(service.base_url());
  Agent agent(scratch.path() / "config");

  std::string code;
  // A new code replaces the session's last one; about one in four holds a given digit.
  for (int attempt = 0; attempt < 200 && code.find_first_of(c.needs) == std::string::npos;
       ++attempt) {
    code = browser.new_pair_code();
    // An issued code holding one of these letters would be ambiguous, since an O typed by the user
    // is read as a zero.
    ASSERT_EQ(code.find_first_of("ILOU"), std::string::npos) << code << " holds a look-alike";
  }
  // With about three codes in four lacking a given digit, 200 misses in a row have a chance near
  // 0.75^200, about 1 in 10^25.
  ASSERT_NE(code.find_first_of(c.needs), std::string::npos);

  RunResult pair = agent.pair(service.base_url(), c.typed(code), scratch.make_dir("share"));
  EXPECT_EQ(pair.exit_code, 0) << c.typed(code) << " for " << code << ": " << pair.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LookAlikes,
    ::testing::Values(LookAlikeCase{"lower_case", "ABCDEFGHJKMNPQRSTVWXYZ",
                                    [](std::string code) {
                                      // The global `::tolower` is a single function;
                                      // `std::tolower` may be overloaded, and the template could
                                      // not then tell which one is meant.
                                      std::transform(code.begin(), code.end(), code.begin(),
                                                     ::tolower);
                                      return code;
                                    }},
                      LookAlikeCase{"letter_o_for_zero", "0",
                                    [](std::string code) { return replaced(code, '0', 'O'); }},
                      LookAlikeCase{"letter_i_for_one", "1",
                                    [](std::string code) { return replaced(code, '1', 'I'); }},
                      LookAlikeCase{"small_l_for_one", "1",
                                    [](std::string code) { return replaced(code, '1', 'l'); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Pairing, StateIsPrivateAndTheKeyIsNeverPrinted) {
  ScratchDir scratch;
  ServiceProcess service;
  BrowserSession browser(service.base_url());
  Agent agent(scratch.path() / "config");

  RunResult pair = agent.pair(service.base_url(), browser.new_pair_code(), scratch.make_dir("s"));
  ASSERT_EQ(pair.exit_code, 0) << pair.err;
  RunResult status = agent.status();

  struct stat info {};
  ASSERT_EQ(stat(agent.state_file().c_str(), &info), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner and nothing to
  // group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::stringstream content;
  content << std::ifstream(agent.state_file()).rdbuf();
  const std::string key =
      nlohmann::json::parse(content.str(), nullptr, false).value("deviceKey", "");
  // A missing key reads as "". It must stop the test here, because an empty string is found in
  // every text and the loop below would fail for the wrong reason.
  ASSERT_FALSE(key.empty());
  for (const std::string& printed : {pair.out, pair.err, status.out, status.err}) {
    EXPECT_EQ(printed.find(key), std::string::npos);
  }
}

enum class NewRoot { missing, plain_file, existing };

// One row for `set-root`: whether the agent is paired beforehand, which folder it is given, and
// the expected result.
struct SetRootCase {
  const char* name;
  bool paired;
  NewRoot root;
  int exit_code;
  const char* err_contains;
};

// Parameters print as their names, not as bytes.
void PrintTo(const SetRootCase& c, std::ostream* out) {
  *out << c.name;
}

class SetRootCommand : public ::testing::TestWithParam<SetRootCase> {};

TEST_P(SetRootCommand, ChecksTheFolderAndKeepsTheOldOneOnFailure) {
  const SetRootCase& c = GetParam();
  ScratchDir scratch;
  ServiceProcess service;
  BrowserSession browser(service.base_url());
  Agent agent(scratch.path() / "config");
  const auto first = scratch.make_dir("first");
  if (c.paired) {
    ASSERT_EQ(agent.pair(service.base_url(), browser.new_pair_code(), first).exit_code, 0);
  }
  // The second folder is made in every row; the failing rows with a bad folder then point `next`
  // elsewhere.
  std::filesystem::path next = scratch.make_dir("second");
  if (c.root == NewRoot::missing) next = scratch.path() / "gone";
  if (c.root == NewRoot::plain_file) next = scratch.write("file.txt", "x");

  RunResult set = agent.run({"set-root", "--root-dir", next.string()});

  EXPECT_EQ(set.exit_code, c.exit_code) << set.err;
  if (c.exit_code == 0) {
    EXPECT_EQ(set.err, "");
  } else {
    EXPECT_TRUE(is_one_sentence(set.err)) << set.err;
    EXPECT_NE(set.err.find(c.err_contains), std::string::npos) << set.err;
  }
  if (c.paired) {
    auto answer = nlohmann::json::parse(agent.status().out, nullptr, false);
    // After a failure the folder from pairing must still be in force: `missing_folder` expects
    // "first", `existing_folder` expects "second".
    EXPECT_EQ(answer["rootDir"], (c.exit_code == 0 ? next : first).string());
  }
}

// `before_pairing` names a folder that exists, so the absent pairing is the only thing left to
// complain about.
INSTANTIATE_TEST_SUITE_P(
    Cases, SetRootCommand,
    ::testing::Values(SetRootCase{"existing_folder", true, NewRoot::existing, 0, ""},
                      SetRootCase{"missing_folder", true, NewRoot::missing, 1, "does not exist"},
                      SetRootCase{"file_instead_of_folder", true, NewRoot::plain_file, 1,
                                  "is not a folder"},
                      SetRootCase{"before_pairing", false, NewRoot::existing, 1, "not paired"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace agent_contract
