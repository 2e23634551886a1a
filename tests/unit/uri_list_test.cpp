/*
 * Checks two functions that read the text of a text/uri-list. One turns its lines into local file
 * paths, given the name of this machine; the other only tells whether a line names a file URI. The
 * tests are tables of input and expected result, walked by a loop. The two answers differ on
 * purpose: a URI with a foreign host or an escaped slash yields no path, yet still counts as
 * naming a file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/uri_list.h"

namespace vossel {
namespace {

struct UriListCase {
  const char* name;
  std::string list;
  // Expected paths in list order, since vectors compare element by element. Empty means that no
  // line may yield a path.
  std::vector<std::string> paths;
};

TEST(UriList, GivesThePathsOfLocalFileUris) {
  // Escapes are decoded once, two hex digits each: Kick%2301%25 becomes Kick#01%, with %23 giving
  // # and 01 left as text. A bare CR ends no line, so "1\r.wav" yields nothing rather than "/a/1".
  // In the C++ literals, \x takes as many hex digits as follow, so the character after such an
  // escape must not be one; the n in "\xFFname" ends it.
  const UriListCase cases[] = {
      {"one file, CRLF", "file:///home/u/Downloads/kick.wav\r\n", {"/home/u/Downloads/kick.wav"}},
      {"several files keep their order",
       "file:///a/2.wav\r\nfile:///a/1.wav\r\nfile:///a/3.wav\r\n",
       {"/a/2.wav", "/a/1.wav", "/a/3.wav"}},
      {"bare LF line ends", "file:///a/1.wav\nfile:///a/2.wav\n", {"/a/1.wav", "/a/2.wav"}},
      {"no line end after the last entry",
       "file:///a/1.wav\r\nfile:///a/2.wav",
       {"/a/1.wav", "/a/2.wav"}},
      {"empty lines and comments are skipped",
       "\r\n# dragged from the file manager\r\n\r\nfile:///a/1.wav\r\n\n",
       {"/a/1.wav"}},
      {"empty list", "", {}},
      {"percent-escapes are decoded",
       "file:///home/u/My%20Samples/Kick%2301%25.wav\r\n",
       {"/home/u/My Samples/Kick#01%.wav"}},
      {"escapes of UTF-8 in either case",
       "file:///s/caf%C3%A9-%c3%a9.wav\r\n",
       {"/s/caf\xC3\xA9-\xC3\xA9.wav"}},
      {"an escape of a byte that is not UTF-8 is kept as that byte",
       "file:///s/%FFname.wav",
       {"/s/\xFFname.wav"}},
      {"characters a sloppy writer left unescaped", "file:///s/a b [1].wav", {"/s/a b [1].wav"}},
      {"scheme in capitals", "FILE:///a/1.wav", {"/a/1.wav"}},
      {"host localhost", "file://localhost/a/1.wav", {"/a/1.wav"}},
      {"host localhost in capitals", "file://LocalHost/a/1.wav", {"/a/1.wav"}},
      {"this machine's name", "file://Studio/a/1.wav", {"/a/1.wav"}},
      {"another machine's file", "file://nas/a/1.wav\r\nfile:///a/2.wav", {"/a/2.wav"}},
      {"host with a user or port is another machine", "file://u@studio/a\r\nfile://studio:1/b", {}},
      {"form without an authority", "file:/a/1.wav", {"/a/1.wav"}},
      {"the root folder", "file:///", {"/"}},
      {"other schemes are skipped",
       "https://example.test/a.wav\r\nsmb://nas/share/a.wav\r\ntrash:///a.wav\r\n"
       "x-special/nautilus-clipboard\r\nfile:///a/1.wav\r\n",
       {"/a/1.wav"}},
      {"a scheme that only starts like file", "files:///a/1.wav\r\nfile-x:///a/2.wav", {}},
      {"relative forms", "file:a/1.wav\r\nfile:\r\nfile://\r\nfile://localhost\r\n", {}},
      {"malformed escapes",
       "file:///a/%2\r\nfile:///a/%ZZ.wav\r\nfile:///a/%\r\nfile:///a/%G1",
       {}},
      {"escaped NUL", "file:///a/x%00.wav", {}},
      {"escaped slash", "file:///a/..%2F..%2Fetc/passwd", {}},
      {"query or fragment", "file:///a/1.wav?x=1\r\nfile:///a/2.wav#t=1", {}},
      {"control characters", "file:///a/1\t.wav\r\nfile:///a/\x7F.wav\r\nfile:///a/1\r.wav", {}},
      {"leading white space makes no URI", " file:///a/1.wav", {}},
  };
  for (const auto& row : cases) {
    // The name is passed in lower case while a row spells the host "Studio", so host names must
    // match regardless of case.
    EXPECT_EQ(local_paths_from_uri_list(row.list, "studio"), row.paths) << row.name;
  }
}

TEST(UriList, AnEmptyLocalNameAcceptsOnlyLocalhostAndNoHost) {
  // The parentheses keep the macro from splitting the braced list at its comma.
  EXPECT_EQ(local_paths_from_uri_list("file:///a\r\nfile://localhost/b\r\nfile://x/c\r\n", ""),
            (std::vector<std::string>{"/a", "/b"}));
}

// A drag whose list names a file URI that gives no path must still count as a drag of files, so
// that it is refused rather than handed to the browser, which would open the URI as a page.
TEST(UriList, TellsWhetherAListNamesFileUris) {
  const struct {
    const char* name;
    std::string list;
    // One file URI among other links is enough for true. Blanks before the scheme are allowed
    // here, though they make local_paths_from_uri_list skip the line.
    bool names_files;
  } cases[] = {
      {"a local file", "file:///a/1.wav\r\n", true},
      {"another machine's file", "file://otherhost/tmp/a.wav", true},
      {"an escaped NUL", "file:///a/x%00.wav", true},
      {"an escaped slash", "file:///a/..%2F..%2Fetc/passwd", true},
      {"scheme in capitals after blanks", "https://example.test/\r\n \tFILE:/a", true},
      {"a path too long for an event", "file:///" + std::string(70000, 'a'), true},
      {"web links only", "https://example.test/pack.zip\r\nsmb://nas/a.wav\r\n", false},
      {"a comment that mentions a file", "# file:///a/1.wav\r\n", false},
      {"a scheme that only starts like file", "files:///a/1.wav", false},
      {"empty list", "", false},
  };
  for (const auto& row : cases) {
    // EXPECT_EQ lets the loop go on after a mismatch, and the name tells which row failed.
    EXPECT_EQ(names_file_uris(row.list), row.names_files) << row.name;
  }
}

}  // namespace
}  // namespace vossel
