/*
 * Table tests for three text helpers: trimming, upper-casing and making text valid UTF-8. Each row
 * gives an input and the whole expected result as UTF-8 bytes written in escapes, and one
 * parameterised test per helper compares the two exactly.
 */
#include <gtest/gtest.h>

#include "text.hpp"

namespace zelvane {
namespace {

struct TextCase {
  const char* input;
  const char* expected;
};

class Trim : public ::testing::TestWithParam<TextCase> {};
TEST_P(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_white_space(GetParam().input), GetParam().expected);
}
// U+00A0 and U+3000 go from the ends while the inner space stays, and text of nothing but white
// space becomes empty. U+200B stays, since Unicode does not count it as white space.
INSTANTIATE_TEST_SUITE_P(Table, Trim,
                         ::testing::Values(TextCase{"  abc \t\n", "abc"},
                                           TextCase{"\xC2\xA0x y\xE3\x80\x80", "x y"},
                                           TextCase{"\xE2\x80\xA8\xE2\x80\x83", ""},
                                           TextCase{"a\xE2\x80\x8B", "a\xE2\x80\x8B"},
                                           TextCase{"", ""}));

class Upper : public ::testing::TestWithParam<TextCase> {};
TEST_P(Upper, UsesTheFullUnicodeMapping) {
  EXPECT_EQ(to_unicode_upper(GetParam().input), GetParam().expected);
}
// One letter may become two: the sharp s turns into "SS". Its literal is split because a hex
// escape takes every hex digit that follows, so an "e" straight after \x9F would join it.
INSTANTIATE_TEST_SUITE_P(Table, Upper,
                         ::testing::Values(TextCase{"abcd1234", "ABCD1234"},
                                           TextCase{"stra\xC3\x9F"
                                                    "e",
                                                    "STRASSE"},
                                           TextCase{"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"}));

class Lossy : public ::testing::TestWithParam<TextCase> {};
TEST_P(Lossy, ReplacesEachMalformedSequenceOnce) {
  EXPECT_EQ(to_valid_utf8(GetParam().input), GetParam().expected);
}
// A cut-off sequence gives one U+FFFD for both its bytes. ED A0 80 gives three, because A0 cannot
// follow ED and so each byte fails alone.
INSTANTIATE_TEST_SUITE_P(Table, Lossy,
                         ::testing::Values(TextCase{"ok", "ok"},
                                           TextCase{"a\xFF"
                                                    "b",
                                                    "a\xEF\xBF\xBD"
                                                    "b"},
                                           TextCase{"\xE2\x82", "\xEF\xBF\xBD"},
                                           TextCase{"\xED\xA0\x80",
                                                    "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}));

}  // namespace
}  // namespace zelvane
