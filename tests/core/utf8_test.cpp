/*
 * Checks UTF-8 validation and repair against one table of texts, each with its verdict and its
 * repaired form.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace kinetta {
namespace {

struct Utf8Case {
  const char* name;
  std::string text;
  bool valid;
  std::string repaired;
};

TEST(Utf8, ValidityAndRepair) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // A sequence that starts correctly but is cut short becomes one replacement: E2 82 before "y"
  // gives one. Bytes that cannot begin or continue a sequence are replaced singly, so ED A0 80
  // gives three, because A0 may not follow ED.
  const Utf8Case cases[] = {
      {"empty", "", true, ""},
      {"ASCII longer than a word", "0.0.0.0 news.example\n", true, "0.0.0.0 news.example\n"},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true,
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
      {"Latin-1 byte in ASCII", "caf\xE9!", false, "caf" + r + "!"},
      {"stray continuation bytes", "a\x80\xBF" "b", false, "a" + r + r + "b"},
      {"overlong slash", "\xC0\xAF", false, r + r},
      {"overlong three-byte form", "\xE0\x80\xAF", false, r + r + r},
      {"surrogate", "\xED\xA0\x80", false, r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, r + r + r + r},
      {"cut three-byte sequence is one replacement", "x\xE2\x82y", false, "x" + r + "y"},
      {"cut four-byte sequence at the end", "x\xF0\x9F\x98", false, "x" + r},
      {"invalid byte after eight ASCII bytes", "12345678\xFF", false, "12345678" + r},
  };
  for (const Utf8Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_utf8(c.text), c.valid);
    EXPECT_EQ(to_valid_utf8(c.text), c.repaired);
    // Repaired text must itself pass validation, and valid text must come through unchanged.
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.text)));
  }
}

}  // namespace
}  // namespace kinetta
