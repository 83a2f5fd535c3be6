/*
 * Feeds texts of the preferences file to parse_prefs and checks whether each is accepted and which
 * two values come out, then checks the exact text format_prefs makes. The reading rules are rows
 * of one table run by a single parameterised test, so a further rule is one more row. Everything
 * happens on strings in memory, and no file is touched.
 */
#include <gtest/gtest.h>

#include "prefs/prefs_file.hpp"

namespace zelvane {
namespace {

// Used as a valid text and as the stem of variants that put a byte order mark, white space or
// extra text around it.
constexpr const char* kDefaults =
    "{\n  \"desiredState\": \"disconnected\",\n  \"keepAliveOnExit\": true\n}";

// The last two fields are compared when the text is accepted, so rejected rows leave them at their
// defaults.
struct ReadCase {
  const char* name;
  std::string text;
  bool valid;
  bool desired_connected = false;
  bool keep_alive = true;
};

class ReadingRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadingRules, AcceptOnlyTheRecord) {
  auto prefs = parse_prefs(GetParam().text);
  ASSERT_EQ(prefs.ok(), GetParam().valid) << (prefs.ok() ? "" : prefs.error());
  if (prefs.ok()) {
    EXPECT_EQ(prefs->desired_connected, GetParam().desired_connected);
    EXPECT_EQ(prefs->keep_alive_on_exit, GetParam().keep_alive);
  }
}

// Member order and unknown members don't matter, and an array is read by position: desired state,
// then keep-alive. A desired state other than the exact word, such as "Connected", reads as
// disconnected and is no error. A missing, null, wrongly typed or repeated member refuses the
// whole text, even when both copies agree.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadingRules,
    ::testing::Values(
        ReadCase{"Written", kDefaults, true, false, true},
        ReadCase{"ReversedOneLine", R"({"keepAliveOnExit":false,"desiredState":"connected"})", true,
                 true, false},
        ReadCase{"ExtraMember", R"({"desiredState":"connected","keepAliveOnExit":true,"x":[null]})",
                 true, true, true},
        ReadCase{"Array", R"(["connected", false])", true, true, false},
        ReadCase{"OtherWordsMeanDisconnected",
                 R"({"desiredState":"Connected","keepAliveOnExit":true})", true, false, true},
        ReadCase{"SurroundingWhiteSpace", " \r\n\t" + std::string(kDefaults) + "\n\n", true, false,
                 true},
        ReadCase{"MissingKeepAlive", R"({"desiredState":"connected"})", false},
        ReadCase{"StringKeepAlive", R"({"desiredState":"connected","keepAliveOnExit":"false"})",
                 false},
        ReadCase{"NullKeepAlive", R"({"desiredState":"connected","keepAliveOnExit":null})", false},
        ReadCase{
            "Duplicate",
            R"({"desiredState":"connected","desiredState":"connected","keepAliveOnExit":true})",
            false},
        ReadCase{"ByteOrderMark", "\xEF\xBB\xBF" + std::string(kDefaults), false},
        ReadCase{"NotUtf8", "{\"desiredState\":\"\xff\",\"keepAliveOnExit\":true}", false},
        ReadCase{"ShortArray", R"(["connected"])", false},
        ReadCase{"LongArray", R"(["connected", true, 1])", false}, ReadCase{"Number", "1", false},
        ReadCase{"TrailingText", std::string(kDefaults) + " x", false},
        ReadCase{"HalfWritten", "{\n  \"desiredState\": \"conn", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The initialiser gives desired_connected first, then keep_alive_on_exit.
TEST(PrefsFormat, WritesTheFourLineForm) {
  EXPECT_EQ(format_prefs({true, false}),
            "{\n  \"desiredState\": \"connected\",\n  \"keepAliveOnExit\": false\n}");
}

}  // namespace
}  // namespace zelvane
