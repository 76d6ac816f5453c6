#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace ostrel {
namespace {

TEST(Text, TrimCutsUnicodeWhiteSpaceAndKeepsBrokenBytes) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {" \t\r\n a b \n", "a b"},
      {"\xC2\xA0\xE3\x80\x80name\xE2\x80\xA8", "name"},  // NBSP, ideographic space, U+2028
      {"   ", ""},
      {"", ""},
      {"\xE2\x80 x", "\xE2\x80 x"},               // a cut sequence is text, not a blank
      {"x \xE3\x80", "x \xE3\x80"},               // ... also at the end
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},  // stray continuation bytes
      {"caf\xC3\xA9 ", "caf\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trim_white_space(c.text), c.expected) << ::testing::PrintToString(c.text);
}

TEST(Text, LossyReplacesEachMaximalInvalidPartOnce) {
  EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
  EXPECT_EQ(utf8_lossy("a\xE2\x82"
                       "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf8_lossy("\xFF\xFE"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
}

TEST(Text, FirstCharsCountsCharactersNotBytes) {
  EXPECT_EQ(first_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(first_chars("abc", 10), "abc");
  EXPECT_EQ(first_chars("abc", 0), "");
  EXPECT_EQ(ascii_lower("HTTPS://Ä"), "https://Ä");
}

}  // namespace
}  // namespace ostrel
