/*
 * Runs the path functions over tables of inputs and expected texts, treating paths purely as
 * strings: none of the inputs has to exist on disk, and the working folder is passed in as text.
 * Each test loops over its own rows and shares no state with the others, so rows can be added or
 * moved freely. The checks are EXPECT ones that print the row's name, so one wrong row does not
 * hide those after it. Joining and resolving are expected to give normalized results, which makes
 * the normalize table the one to read first.
 */
#include "base/path_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace vossel::path_text {
namespace {

struct OneCase {
  const char* name;
  std::string input;
  std::string expected;
};

// A parent step removes the name before it if there is one. In "a/../../b" the first cancels a,
// the second has nothing left to cancel and stays, giving "../b"; below the root, as in
// "/../../a", it is dropped. A trailing separator is kept, so "./" and "." remain different. The
// byte ff shows that names need not be valid UTF-8.
TEST(PathText, NormalizeResolvesDotsAndSeparatorsLexically) {
  const OneCase cases[] = {
      {"empty", "", "."},
      {"dot", ".", "."},
      {"dot with separator", "./", "./"},
      {"root", "/", "/"},
      {"many roots", "///", "/"},
      {"doubled separators", "/a//b///c", "/a/b/c"},
      {"dots inside", "/a/./b/.", "/a/b"},
      {"parent inside", "/a/b/../c", "/a/c"},
      {"parent above the root is dropped", "/../../a", "/a"},
      {"parent at the start of a relative path stays", "../../a", "../../a"},
      {"parents that cancel everything", "a/b/../..", "."},
      {"parent after a parent stays", "a/../../b", "../b"},
      {"trailing separator kept", "a/b/", "a/b/"},
      {"trailing separator after a parent", "a/b/../", "a/"},
      {"dots in names are names", "a/..b/c../...", "a/..b/c../..."},
      {"not UTF-8 bytes pass through", "a/\xff/../b", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize(c.input), c.expected) << c.name;
}

struct ManyCase {
  const char* name;
  std::vector<std::string> parts;
  std::string expected;
};

// Empty parts add no separator, and a later "/b" does not restart the path as it would in resolve.
// For example "a" and "../../x" first become "a/../../x" and then "../x".
TEST(PathText, JoinSkipsEmptyPartsAndNormalizes) {
  const ManyCase cases[] = {
      {"nothing", {}, "."},
      {"only empty parts", {"", ""}, "."},
      {"two names", {"a", "b"}, "a/b"},
      {"absolute first", {"/a", "b"}, "/a/b"},
      {"an absolute part later is only a part", {"a", "/b"}, "a/b"},
      {"separators at the joints", {"a/", "/b/", "c"}, "a/b/c"},
      {"parents", {"a", "b/../c", ""}, "a/c"},
      {"leaving the start", {"a", "../../x"}, "../x"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.parts), c.expected) << c.name;
}

// Parts are taken from the right until the path is absolute: with "x", "/b", "c" it stops at "/b",
// so x is never used and the result is "/b/c". Only when no part is absolute does the working
// folder go in front. Unlike normalize, it drops a trailing separator.
TEST(PathText, ResolveReadsRightToLeftUntilAbsolute) {
  const ManyCase cases[] = {
      {"nothing is the working folder", {}, "/work/dir"},
      {"relative part", {"a/b"}, "/work/dir/a/b"},
      {"absolute part wins over what is left of it", {"x", "/b", "c"}, "/b/c"},
      {"the last absolute part wins", {"/a", "/b"}, "/b"},
      {"empty parts are skipped", {"/a", "", "b"}, "/a/b"},
      {"parent of the root", {"/x/", ".."}, "/"},
      {"parent through the working folder", {"../.."}, "/"},
      {"no trailing separator", {"/a/b/"}, "/a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve(c.parts, "/work/dir"), c.expected) << c.name;
}

// Trailing separators are ignored before the last name is split off, so "/a/b//" has the base "b"
// and the folder "/a". The ending starts at the last dot, unless that dot begins the name:
// ".bashrc" and ".." have none, while "kick." has the ending ".".
TEST(PathText, DirnameBasenameAndExtnameTakeTheLastComponentApart) {
  const struct {
    const char* name;
    std::string path;
    std::string dir;
    std::string base;
    std::string ext;
  } cases[] = {
      {"empty", "", ".", "", ""},
      {"root", "/", "/", "", ""},
      {"doubled root", "//", "/", "", ""},
      {"file at the root", "/kick.wav", "/", "kick.wav", ".wav"},
      {"nested", "/a/b/kick.wav", "/a/b", "kick.wav", ".wav"},
      {"trailing separators", "/a/b//", "/a", "b", ""},
      {"separators before the name", "/a//b", "/a", "b", ""},
      {"relative name", "kick.wav", ".", "kick.wav", ".wav"},
      {"two endings", "pack.tar.gz", ".", "pack.tar.gz", ".gz"},
      {"dot file", "/home/.bashrc", "/home", ".bashrc", ""},
      {"dot file with an ending", ".config.json", ".", ".config.json", ".json"},
      {"dots only", "a/..", "a", "..", ""},
      {"name ending in a dot", "kick.", ".", "kick.", "."},
      {"upper-case ending kept", "Kick.WAV", ".", "Kick.WAV", ".WAV"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dirname(c.path), c.dir) << c.name;
    EXPECT_EQ(basename(c.path), c.base) << c.name;
    EXPECT_EQ(extname(c.path), c.ext) << c.name;
  }
}

// The suffix is compared as plain text and with its case, so "k.wav" turns "kick.wav" into "kic".
// It is taken off after trailing separators are, and it stays when it would leave nothing, as with
// ".wav".
TEST(PathText, BasenameTakesOffASuffixThatIsNotTheWholeName) {
  const struct {
    const char* name;
    std::string path;
    std::optional<std::string> suffix;
    std::string expected;
  } cases[] = {
      {"matching ending", "/a/kick.wav", ".wav", "kick"},
      {"ending of another case stays", "/a/kick.WAV", ".wav", "kick.WAV"},
      {"any suffix, not only an ending", "/a/kick.wav", "k.wav", "kic"},
      {"the whole name stays", "/a/.wav", ".wav", ".wav"},
      {"empty suffix", "/a/kick.wav", "", "kick.wav"},
      {"no suffix", "/a/kick.wav", std::nullopt, "kick.wav"},
      {"trailing separator", "/a/kick.wav/", ".wav", "kick"},
  };
  for (const auto& c : cases) {
    // Both branches need the same type, so the missing suffix is spelled out as an empty optional.
    // The view points into the row's own string, which outlives the call.
    EXPECT_EQ(basename(c.path, c.suffix ? std::optional<std::string_view>(*c.suffix)
                                        : std::optional<std::string_view>()),
              c.expected)
        << c.name;
  }
}

// Nothing is expanded or trimmed first: "~/a" is relative because the tilde is an ordinary
// character here, and " /a" because it starts with a space.
TEST(PathText, OnlyALeadingSeparatorMakesAPathAbsolute) {
  EXPECT_TRUE(is_absolute("/"));
  EXPECT_TRUE(is_absolute("/a/b"));
  EXPECT_TRUE(is_absolute("//a"));
  EXPECT_FALSE(is_absolute(""));
  EXPECT_FALSE(is_absolute("a/b"));
  EXPECT_FALSE(is_absolute("./a"));
  EXPECT_FALSE(is_absolute("~/a"));
  EXPECT_FALSE(is_absolute(" /a"));
}

}  // namespace
}  // namespace vossel::path_text
