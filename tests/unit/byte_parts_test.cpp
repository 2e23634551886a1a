/*
 * Checks how byte arrays travel beside a call: a table announces their keys and lengths, and one
 * stream carries their bytes in the table's order. The first tests read, refuse and write such
 * tables and try the percent escapes. The later ones give a receiver the stream in chunks, in
 * place, or with too many or too few bytes. A receiver takes bytes through feed, or through space
 * followed by filled, and is given up to finish, which returns the parts or tells how much is
 * missing.
 */
#include "base/byte_parts.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace vossel {
namespace {

TEST(PartTable, ReadsWellFormedTables) {
  // A colon ends the key and a comma ends the entry, so a key holds these characters only as
  // escapes: a%3Ab%2Cc%25:1 is the key a:b,c% with length 1. An empty table means no parts, and a
  // length of 0 is allowed. The last row is the largest length accepted.
  const struct {
    const char* table;
    std::vector<std::pair<std::string, std::uint64_t>> parts;
  } cases[] = {
      {"", {}},
      {"bytes:0", {{"bytes", 0}}},
      {"bytes:104857600", {{"bytes", 104857600}}},
      {"bytes:3,cover%20art:5", {{"bytes", 3}, {"cover art", 5}}},
      // What encodeURIComponent makes of ":", ",", "%" and "é", and what it leaves alone.
      {"a%3Ab%2Cc%25:1,%C3%A9:2,x-_.!~*'():3", {{"a:b,c%", 1}, {"\xC3\xA9", 2}, {"x-_.!~*'()", 3}}},
      {"big:2147483648", {{"big", kMaxPartBytes}}},
  };
  for (const auto& c : cases) {
    auto parts = parse_part_table(c.table);
    ASSERT_TRUE(parts) << c.table << ": " << parts.error();
    // Asserted and not merely expected, since the loop indexes both lists and would read past the
    // end of the shorter one.
    ASSERT_EQ(parts->size(), c.parts.size()) << c.table;
    for (std::size_t i = 0; i < c.parts.size(); ++i) {
      EXPECT_EQ((*parts)[i].key, c.parts[i].first) << c.table;
      EXPECT_EQ((*parts)[i].size, c.parts[i].second) << c.table;
    }
  }
}

TEST(PartTable, RefusesHostileTablesWithTheirReason) {
  std::string many;
  // The loop includes kMaxParts itself, so the table has one entry too many: with a limit of 64
  // the keys run from k0 to k64, which makes 65.
  for (std::size_t i = 0; i <= kMaxParts; ++i) many += (i ? ",k" : "k") + std::to_string(i) + ":1";
  // Keys are compared after their escapes are undone: a%41 is aA, so it repeats the plain aA.
  // Lengths are digits alone, without sign, space, exponent or leading zero. The limit on bytes
  // holds for the sum, so 2147483648 and 1 are refused together although each fits by itself.
  const struct {
    std::string table;
    const char* message;
  } cases[] = {
      {"bytes", "a byte array has no length"},
      {":5", "a byte array has an empty key"},
      {"bytes:", "a byte array's length is not a plain decimal number"},
      {"bytes:01", "a byte array's length is not a plain decimal number"},
      {"bytes:-1", "a byte array's length is not a plain decimal number"},
      {"bytes:+1", "a byte array's length is not a plain decimal number"},
      {"bytes:1e3", "a byte array's length is not a plain decimal number"},
      {"bytes: 1", "a byte array's length is not a plain decimal number"},
      {"bytes:99999999999999999999999", "a byte array's length is not a plain decimal number"},
      {"a:1,a:2", "the byte array a is given twice"},
      {"a%41:1,aA:2", "the byte array aA is given twice"},
      {"a:1,", "the table of byte arrays ends with a comma"},
      {",a:1", "a byte array has no length"},
      {"a%2:1", "a byte array's key holds a broken escape"},
      {"a%zz:1", "a byte array's key holds a broken escape"},
      {"a%", "a byte array has no length"},
      {"a%:1", "a byte array's key holds a broken escape"},
      {"a b:1", "a byte array's key holds a character that must be escaped"},
      {"a\nb:1", "a byte array's key holds a character that must be escaped"},
      {"%FF:1", "a byte array's key is not UTF-8"},
      {std::string(kMaxPartKeyBytes + 1, 'k') + ":1", "a byte array's key is too long"},
      {many, "a call carries at most 64 byte arrays"},
      {"big:2147483649", "a call's byte arrays hold at most 2147483648 bytes in all"},
      {"a:2147483648,b:1", "a call's byte arrays hold at most 2147483648 bytes in all"},
  };
  for (const auto& c : cases) {
    auto parts = parse_part_table(c.table);
    ASSERT_FALSE(parts) << c.table;
    EXPECT_EQ(parts.error(), c.message) << c.table;
  }
}

TEST(PartTable, WritesWhatItReadsBack) {
  const std::vector<AnnouncedPart> parts = {
      {"bytes", 7}, {"a:b,c%d e", 0}, {"\xC3\xA9t\xC3\xA9", 1234567890}, {"x-_.!~*'()", 3}};
  const std::string table = format_part_table(parts);
  // The text is pinned before it is read back, since a writer and a reader that shared a mistake
  // would still agree with each other.
  EXPECT_EQ(table, "bytes:7,a%3Ab%2Cc%25d%20e:0,%C3%A9t%C3%A9:1234567890,x-_.!~*'():3");
  auto read = parse_part_table(table);
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ((*read)[i].key, parts[i].key);
    EXPECT_EQ((*read)[i].size, parts[i].size);
  }
}

TEST(PercentEncode, LeavesPrintableAsciiAndEscapesEverythingElse) {
  // The space stays as it is here, whereas a key in a part table must have it escaped.
  EXPECT_EQ(percent_encode(R"({"filename":"Kick 01.wav","bytes":null})"),
            R"({"filename":"Kick 01.wav","bytes":null})");
  // The percent sign is printable but escaped all the same, or it could be taken for the start of
  // an escape. The é gives two escapes, one for each of its UTF-8 bytes.
  EXPECT_EQ(percent_encode("100% \xC3\xA9\n\t\x7F"), "100%25 %C3%A9%0A%09%7F");
  EXPECT_EQ(percent_encode(""), "");
}

// Counts up from `first` and wraps after 255: with 300 values from 0 it runs from 0 to 255 and
// then from 0 to 43.
std::vector<std::uint8_t> sequence(std::size_t size, std::uint8_t first) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// The stream of three parts (one empty, between the others) cut into chunks in several ways,
// including chunks that span a part's end and a stream that comes a byte at a time.
TEST(PartReceiver, PutsEveryChunkIntoItsPartWhereverTheStreamIsCut) {
  const std::vector<std::uint8_t> first = sequence(5, 10);
  const std::vector<std::uint8_t> third = sequence(300, 0);
  std::vector<std::uint8_t> stream = first;
  stream.insert(stream.end(), third.begin(), third.end());
  // With chunks of 3, the second one holds the last two bytes of `first` and the first byte of
  // `third`, and so passes over the empty part. Chunks of 5 break exactly where `first` ends, and
  // 305 is the whole stream at once.
  for (const std::size_t chunk :
       {std::size_t{1}, std::size_t{3}, std::size_t{5}, std::size_t{7}, std::size_t{305}}) {
    PartReceiver receiver({{"first", 5}, {"empty", 0}, {"third", 300}});
    EXPECT_EQ(receiver.expected(), 305u);
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      // The last chunk shrinks to what is left: with chunks of 7, the 305 bytes make 43 full ones
      // and one of 4.
      const std::size_t count = std::min(chunk, stream.size() - at);
      ASSERT_TRUE(receiver.feed({stream.data() + at, count})) << chunk;
    }
    auto parts = std::move(receiver).finish();
    ASSERT_TRUE(parts) << parts.error();
    ASSERT_EQ(parts->size(), 3u);
    EXPECT_EQ((*parts)[0].key, "first");
    EXPECT_EQ(std::vector<std::uint8_t>((*parts)[0].bytes.bytes().begin(),
                                        (*parts)[0].bytes.bytes().end()),
              first);
    EXPECT_EQ((*parts)[1].bytes.size(), 0u);
    EXPECT_EQ(std::vector<std::uint8_t>((*parts)[2].bytes.bytes().begin(),
                                        (*parts)[2].bytes.bytes().end()),
              third)
        << chunk;
  }
}

TEST(PartReceiver, FillsInPlaceForAReaderThatWritesItself) {
  // The space covers the rest of one part at a time: 2 bytes of a, then 1, then the 3 of b. It
  // must be asked for again after each call of filled, which moves it on by the count given.
  PartReceiver receiver({{"a", 2}, {"b", 3}});
  EXPECT_EQ(receiver.space().size(), 2u);
  receiver.space()[0] = 1;
  receiver.filled(1);
  EXPECT_EQ(receiver.space().size(), 1u);
  receiver.space()[0] = 2;
  receiver.filled(1);
  ASSERT_EQ(receiver.space().size(), 3u);
  std::fill(receiver.space().begin(), receiver.space().end(), 9);
  receiver.filled(3);
  // An empty space is how a reader learns that each part is full.
  EXPECT_TRUE(receiver.space().empty());
  auto parts = std::move(receiver).finish();
  ASSERT_TRUE(parts) << parts.error();
  EXPECT_EQ((*parts)[0].bytes.bytes()[1], 2);
  EXPECT_EQ((*parts)[1].bytes.bytes()[2], 9);
}

TEST(PartReceiver, RefusesAStreamLongerOrShorterThanItsTable) {
  const std::vector<std::uint8_t> bytes = sequence(6, 0);
  // The table announces 2 + 3 = 5 bytes, and the six arrive in a single chunk.
  PartReceiver longer({{"a", 2}, {"b", 3}});
  auto fed = longer.feed(bytes);
  ASSERT_FALSE(fed);
  EXPECT_EQ(fed.error(), "the call sent more bytes than its table announced");

  PartReceiver shorter({{"a", 2}, {"b", 3}});
  // Four bytes are a sound start, so feed accepts them; that the stream ended early shows only at
  // finish.
  ASSERT_TRUE(shorter.feed({bytes.data(), 4}));
  auto parts = std::move(shorter).finish();
  ASSERT_FALSE(parts);
  EXPECT_EQ(parts.error(), "the call sent 4 of the 5 bytes that its table announced");

  // With nothing announced a single byte is already too many, while finishing without any
  // succeeds.
  PartReceiver none({});
  EXPECT_TRUE(none.space().empty());
  EXPECT_FALSE(none.feed({bytes.data(), 1}));
  PartReceiver empty_stream({});
  EXPECT_TRUE(std::move(empty_stream).finish());
}

}  // namespace
}  // namespace vossel
