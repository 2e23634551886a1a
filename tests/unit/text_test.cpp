/*
 * Checks the text helpers against exact UTF-8 bytes: lower-casing, trimming, blankness, repair and
 * validation, and the ASCII test. The first three tests walk tables of input and expected output
 * with non-fatal checks, so one failing row does not hide the rest. The last builds its inputs in
 * nested loops instead.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace vossel::text {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

// Lower-casing may change the byte length: İ takes two bytes, its result i plus U+0307 takes
// three.
TEST(Text, LowerCasingUsesTheFullUnicodeMapping) {
  const Case cases[] = {
      {"ascii", "Kick.WAV", "kick.wav"},
      {"latin", "ÉCOLE.FLAC", "école.flac"},
      {"dotted capital I expands", "İ.wav", "i\xCC\x87.wav"},
      {"final sigma", "ΟΔΟΣ", "οδος"},
      {"cyrillic", "ЗВУК.MP3", "звук.mp3"},
      {"already lower", "snare top.wav", "snare top.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower(c.input), c.expected) << c.name;
  // Final sigma depends on context: not final inside a word.
  EXPECT_EQ(to_lower("ΣΑ"), "σα");
}

TEST(Text, TrimmingAndBlanknessFollowTheWhiteSpaceProperty) {
  const Case cases[] = {
      {"spaces", "  pad.wav  ", "pad.wav"},
      {"newline and tab", "\t/tmp/a.wav\n", "/tmp/a.wav"},
      {"no-break and ideographic space",
       "\xC2\xA0"
       "a\xE3\x80\x80",
       "a"},
      {"line separator",
       "\xE2\x80\xA8"
       "a",
       "a"},
      {"zero width space is not white space",
       "\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},
      {"inner space kept", " a b ", "a b"},
      {"only spaces", "   ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.input), c.expected) << c.name;
  EXPECT_TRUE(is_blank(""));
  // U+0085 (next line) and U+2003 (em space) count as white space too.
  EXPECT_TRUE(is_blank(" \xC2\x85\xE2\x80\x83"));
  EXPECT_FALSE(is_blank(" x "));
}

// E2 82 begins a well-formed sequence, so both bytes share one replacement; A0 can never follow
// ED, so ED A0 80 gives three.
TEST(Text, InvalidUtf8BecomesOneReplacementPerMaximalSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"valid kept", "sn\xC3\xA4re", "sn\xC3\xA4re"},
      {"lone continuation", "a\x80z", "a" + r + "z"},
      {"truncated three-byte sequence is one subpart", "a\xE2\x82z", "a" + r + "z"},
      {"overlong lead bytes each replaced", "\xC0\xAF", r + r},
      {"surrogate encoded", "\xED\xA0\x80", r + r + r},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"four-byte prefix then ascii", "\xF0\x9F\x8Ex", r + "x"},
      {"cut at end", "ok\xF0\x9F", "ok" + r},
      {"0xFF", "\xFF", r},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.input), c.expected) << c.name;
    // Valid input must come back unchanged, so a row expects validity exactly when its two strings
    // match.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.name;
  }
}

TEST(Text, AsciiCheckSeesAHighByteAtEveryPositionAroundTheWordStride) {
  // Up to 19 bytes covers two eight-byte words plus a three-byte tail; length 0 checks only the
  // empty string.
  for (std::size_t length = 0; length <= 19; ++length) {
    const std::string plain(length, 'a');
    EXPECT_TRUE(is_ascii(plain)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      // The lowest and highest bytes outside ASCII.
      for (const char high : {'\x80', '\xFF'}) {
        std::string text = plain;
        text[at] = high;
        EXPECT_FALSE(is_ascii(text)) << "length " << length << " at " << at;
      }
    }
  }
}

}  // namespace
}  // namespace vossel::text
