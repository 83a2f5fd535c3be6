/*
 * Pins what the JSON reader and record decoder return, down to the exact wording and position of
 * their errors. Most tests take text through parse_json and then decode a record against a field
 * table, and look at the values or at the first error. The agent's status and capabilities parsers
 * are run on top of that, to show which members may have a wrong type and which may not. The last
 * tests take the parser alone, for string escapes and nesting depth.
 */
#include <gtest/gtest.h>

#include "agent_client/agent_command.hpp"
#include "json/record_decoder.hpp"

namespace zelvane::json {
namespace {

using zelvane::parse_agent_capabilities;
using zelvane::parse_agent_status;

// The order counts: decoded values come back in these positions, so tests read configured at 0 and
// rootDir at 1, and the array form matches elements to fields the same way.
constexpr FieldSpec kFields[] = {
    {"configured", FieldType::kBoolean, true},
    {"rootDir", FieldType::kString, false},
};

// A parse error and a decode error come back through the same result, so one table can hold cases
// of both kinds.
Result<std::vector<FieldValue>> decode_text(std::string_view text, ArrayForm arrays) {
  auto document = parse_json(text);
  if (!document) return std::move(document).take_error();
  return decode_record(*document, "AgentStatusResult", kFields, arrays);
}

// One input, whether arrays are accepted as records, and the full error text expected.
struct ErrorCase {
  const char* text;
  ArrayForm arrays;
  const char* error;
};

class DecodeErrors : public ::testing::TestWithParam<ErrorCase> {};

// Compares the whole message, so a change of wording or of a reported position fails here.
TEST_P(DecodeErrors, SayWhatAndWhere) {
  auto result = decode_text(GetParam().text, GetParam().arrays);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeErrors,
    ::testing::Values(
        ErrorCase{"", ArrayForm::kRejected, "EOF while parsing a value at line 1 column 0"},
        ErrorCase{"x", ArrayForm::kRejected, "expected value at line 1 column 1"},
        ErrorCase{"log line\n{\"configured\":true}", ArrayForm::kRejected,
                  "expected value at line 1 column 1"},
        ErrorCase{"{} x", ArrayForm::kRejected, "trailing characters at line 1 column 4"},
        ErrorCase{"{}", ArrayForm::kRejected, "missing field `configured` at line 1 column 2"},
        ErrorCase{"{\n  \"rootDir\": \"/a\"\n}", ArrayForm::kRejected,
                  "missing field `configured` at line 3 column 1"},
        ErrorCase{R"({"configured":true,"configured":false})", ArrayForm::kRejected,
                  "duplicate field `configured` at line 1 column 31"},
        ErrorCase{R"({"configured":"true"})", ArrayForm::kRejected,
                  "invalid type: string \"true\", expected a boolean at line 1 column 20"},
        ErrorCase{R"({"configured":1})", ArrayForm::kRejected,
                  "invalid type: integer `1`, expected a boolean at line 1 column 15"},
        ErrorCase{R"({"configured":null})", ArrayForm::kRejected,
                  "invalid type: null, expected a boolean at line 1 column 18"},
        ErrorCase{R"({"configured":true,"rootDir":5})", ArrayForm::kRejected,
                  "invalid type: integer `5`, expected a string at line 1 column 30"},
        ErrorCase{"[true]", ArrayForm::kRejected,
                  "invalid type: sequence, expected struct AgentStatusResult at line 1 column 6"},
        ErrorCase{"[true]", ArrayForm::kAccepted,
                  "invalid length 1, expected an array of 2 elements at line 1 column 6"},
        ErrorCase{
            "\"x\"", ArrayForm::kAccepted,
            "invalid type: string \"x\", expected struct AgentStatusResult at line 1 column 3"},
        ErrorCase{"{\"configured\":tru}", ArrayForm::kRejected,
                  "expected value at line 1 column 18"},
        ErrorCase{"{\"a\":\"\xff\"}", ArrayForm::kRejected,
                  "invalid unicode code point at line 1 column 7"},
        ErrorCase{"{\"a\":\"\\ud800\"}", ArrayForm::kRejected,
                  "lone leading surrogate in hex escape at line 1 column 12"},
        ErrorCase{"{\"configured\":true", ArrayForm::kRejected,
                  "EOF while parsing an object at line 1 column 18"}));

// The text names rootDir before configured, yet configured is still value 0. Null passes here only
// because rootDir is optional; for the required configured the table above expects an error.
TEST(DecodeRecord, SkipsUnknownMembersAndTreatsNullOptionalAsAbsent) {
  auto result = decode_text(R"({"extra":{"nested":[1,2]},"rootDir":null,"configured":true})",
                            ArrayForm::kRejected);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)[0].boolean, true);
  EXPECT_FALSE((*result)[1].string.has_value());
}

// With no names to go by, false goes to configured and "/x" to rootDir purely by position.
TEST(DecodeRecord, ArrayFormTakesFieldsInDeclarationOrder) {
  auto result = decode_text(R"([false, "/x"])", ArrayForm::kAccepted);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ((*result)[0].boolean, false);
  EXPECT_EQ((*result)[1].string, "/x");
}

TEST(DecodeRecord, NamedFieldsReadEachMemberByItsName) {
  // Declared in another order than the text and than kFields: nothing shifts.
  constexpr FieldSpec kReordered[] = {
      {"rootDir", FieldType::kString, false},
      {"workerPid", FieldType::kInteger, false},
      {"configured", FieldType::kBoolean, true},
  };
  auto document = parse_json(R"({"configured":true,"workerPid":7,"rootDir":"/x"})");
  ASSERT_TRUE(document.ok()) << document.error();
  auto named =
      decode_named_record(*document, "AgentStatusResult", kReordered, ArrayForm::kRejected);
  ASSERT_TRUE(named.ok()) << named.error();
  EXPECT_EQ((*named)["configured"].boolean, true);
  EXPECT_EQ((*named)["workerPid"].integer, 7);
  EXPECT_EQ((*named)["rootDir"].string, "/x");
}

// The members this application added to the agent's answers may mean
// something else to another agent: of another type, they count as absent.
struct ToleratedCase {
  // A status text, and whether each tolerated member should still hold a value after parsing.
  const char* text;
  bool has_worker_pid;
  bool has_root_error;
};

class ToleratedStatusMembers : public ::testing::TestWithParam<ToleratedCase> {};

// The parse must succeed and keep configured: a tolerated member of the wrong type loses only its
// own value.
TEST_P(ToleratedStatusMembers, OfAnotherTypeReadAsAbsent) {
  auto status = parse_agent_status(GetParam().text);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_TRUE(status->configured);
  EXPECT_EQ(status->worker_pid.has_value(), GetParam().has_worker_pid);
  EXPECT_EQ(status->root_error.has_value(), GetParam().has_root_error);
}

// The second case has a number that is not an integer, so workerPid is dropped while rootError
// beside it is kept. Each member is judged on its own.
INSTANTIATE_TEST_SUITE_P(
    Table, ToleratedStatusMembers,
    ::testing::Values(
        ToleratedCase{R"({"configured":true,"workerPid":"n/a"})", false, false},
        ToleratedCase{R"({"configured":true,"workerPid":1.5,"rootError":"x"})", false, true},
        ToleratedCase{R"({"configured":true,"workerPid":7,"rootError":{"a":1}})", true, false},
        ToleratedCase{R"({"configured":true,"workerPid":[7],"rootError":false})", false, false}));

// Here a wrong type fails the whole status. The search from position 0 compares only the start of
// the message, leaving its line and column free.
TEST(ToleratedMembers, TheStandardOnesStayStrict) {
  auto status = parse_agent_status(R"({"configured":true,"lastError":5})");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().rfind("invalid type: integer `5`, expected a string", 0), 0u);
}

// Nothing is converted: "yes" does not count as true, nor "2" as a number. Optional members end up
// empty and the flag ends up false, while the well-typed members around them are kept.
TEST(ToleratedMembers, CapabilitiesOfAnotherTypeReadAsAbsent) {
  auto declared = parse_agent_capabilities(
      R"({"lifecycleModel":"managed-worker-v1","statusFile":7,"reportsWorkerPid":"yes",)"
      R"("reportsRootError":true,"statusBeat":"2"})");
  ASSERT_TRUE(declared.ok()) << declared.error();
  EXPECT_EQ(declared->lifecycle_model, "managed-worker-v1");
  EXPECT_FALSE(declared->status_file.has_value());
  EXPECT_FALSE(declared->reports_worker_pid);
  EXPECT_TRUE(declared->reports_root_error);
  EXPECT_FALSE(declared->status_beat.has_value());
}

TEST(ParseJson, DecodesEscapesAndSurrogatePairsToUtf8) {
  auto result = parse_json(R"("a\"\\\/\n\u00e9\ud83d\ude00")");
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(result->text, "a\"\\/\n\xC3\xA9\xF0\x9F\x98\x80");
}

// The brackets are never closed, so a parser without a depth limit would either exhaust the stack
// or report an end of input. The expected error shows it stopped because of the depth.
TEST(ParseJson, RefusesDeepNestingInsteadOfOverflowingTheStack) {
  auto result = parse_json(std::string(100000, '['));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().rfind("recursion limit exceeded", 0), 0u);
}

}  // namespace
}  // namespace zelvane::json
