/*
 * Checks how the download folder is listed: which entries count as samples, in what order they
 * come, and how names, sizes and times are reported. A typical test fills the default folder of a
 * fresh TestApp, calls list_download_folder_files and compares the records with what it put there.
 * Modification times are set after the content is written, because writing would move them. The
 * type lookup by name and the JSON text of the records are also checked directly, on values that
 * need no folder.
 */
#include "commands/download_listing.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using testing::set_modified;
using testing::TestApp;
using testing::write_file;

std::vector<std::string> filenames(const std::vector<DownloadFolderFile>& files) {
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.filename);
  return names;
}

// Sets access and modification time alike, down to the nanosecond, and on a link itself rather
// than its target. A failed ASSERT leaves only this helper; the calling test goes on.
void set_modified_precisely(const stdfs::path& file, time_t seconds, long nanoseconds) {
  timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = nanoseconds;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(GuessMime, MapsTheEndOfTheLowerCasedName) {
  struct Case {
    std::string filename;
    const char* expected;
  };
  // The match is on the last characters, dot included, after lower-casing. "kick.wav.txt"
  // therefore ends in .txt and falls back, and ".aif" is unknown although ".aiff" is known. "abc"
  // and "" are shorter than ".wav", so they cover names too short to hold an extension.
  const Case cases[] = {
      {"kick.wav", "audio/wav"},
      {"KICK.WAV", "audio/wav"},
      {"loop.mp3", "audio/mpeg"},
      {"pad.Flac", "audio/flac"},
      {"LOOP.AIFF", "audio/aiff"},
      {"loop.aif", "application/octet-stream"},
      {"vox.ogg", "audio/ogg"},
      {"groove.mid", "audio/midi"},
      {"groove.MIDI", "audio/midi"},
      {"pack.zip", "application/zip"},
      {"lead.vstpreset", "application/octet-stream"},
      {"lead.aupreset", "application/octet-stream"},
      {"abc", "application/octet-stream"},
      {"", "application/octet-stream"},
      {".wav", "audio/wav"},
      {"kick.wav.txt", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(guess_mime(c.filename), c.expected) << c.filename;
}

TEST(ListDownloadFolderFiles, MissingFolderIsAnEmptyListAndIsNotCreated) {
  TestApp t;
  const auto files = list_download_folder_files(t.app);
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_TRUE(files->empty());
  EXPECT_EQ(to_json_text(*files), "[]");
  EXPECT_FALSE(stdfs::exists(t.default_folder()));
  // Resolving the folder on first use saved the default.
  EXPECT_EQ(t.read_settings()["download_folder"], t.default_folder().string());
}

TEST(ListDownloadFolderFiles, ListsOnlyRegularSampleFilesNewestFirst) {
  TestApp t;
  const stdfs::path folder = t.default_folder();
  write_file(folder / "kick.wav", "kick");
  write_file(folder / "Loop.MP3", "loop!");
  write_file(folder / "notes.txt", "not a sample");
  // The listing must not descend: this sample lies one level down.
  write_file(folder / "sub" / "inner.wav", "deeper");
  // A directory and a link with sample names show that the extension alone is not enough. The link
  // leads to a listed file, so following it would add a third record.
  stdfs::create_directories(folder / "folder.wav");
  stdfs::create_symlink(folder / "kick.wav", folder / "link.wav");
  set_modified(folder / "kick.wav", 1'700'000'000);
  set_modified(folder / "Loop.MP3", 1'700'000'100);

  const auto files = list_download_folder_files(t.app);
  ASSERT_TRUE(files.ok()) << files.error();
  ASSERT_EQ(files->size(), 2u);
  EXPECT_EQ((*files)[0].filename, "Loop.MP3");
  EXPECT_EQ((*files)[0].path, (folder / "Loop.MP3").string());
  EXPECT_EQ((*files)[0].size, 5u);
  EXPECT_EQ((*files)[0].modified_at, 1'700'000'100);
  EXPECT_EQ((*files)[1].filename, "kick.wav");
  EXPECT_EQ((*files)[1].modified_at, 1'700'000'000);
}

TEST(ListDownloadFolderFiles, TimesAreWholeSecondsAndNothingBefore1970) {
  TestApp t;
  const stdfs::path folder = t.default_folder();
  // A leading dot does not hide a sample, not even when nothing stands before the extension.
  write_file(folder / "._kick.wav", "");
  write_file(folder / ".wav", "x");
  write_file(folder / "old.flac", "x");
  write_file(folder / "just-before.ogg", "x");
  // Fractions are cut off, not rounded: 1'500 s and 999'999'999 ns must be reported as 1'500, not
  // 1'501.
  set_modified_precisely(folder / "._kick.wav", 1'500, 999'999'999);
  set_modified_precisely(folder / ".wav", 2'000, 1);
  set_modified_precisely(folder / "old.flac", -86'400, 0);
  // Nanoseconds count forward even before 1970, so this is -1 + 0.5, half a second before the
  // epoch. Both early files must be reported as 0.
  set_modified_precisely(folder / "just-before.ogg", -1, 500'000'000);

  const auto files = list_download_folder_files(t.app);
  ASSERT_TRUE(files.ok()) << files.error();
  ASSERT_EQ(files->size(), 4u);
  EXPECT_EQ((*files)[0].filename, ".wav");
  EXPECT_EQ((*files)[0].modified_at, 2'000);
  EXPECT_EQ((*files)[1].filename, "._kick.wav");
  EXPECT_EQ((*files)[1].modified_at, 1'500);
  EXPECT_EQ((*files)[1].size, 0u);
  // These two records tie at 0, so their names are not checked; only the reported times matter.
  EXPECT_EQ((*files)[2].modified_at, 0);
  EXPECT_EQ((*files)[3].modified_at, 0);
}

TEST(ListDownloadFolderFiles, EqualTimesKeepTheDirectoryOrder) {
  TestApp t;
  const stdfs::path folder = t.default_folder();
  // One shared time leaves the sort nothing to decide by, so the files must stay in the order the
  // directory gives. That order depends on the file system, which is why it is read back below
  // instead of being written out.
  for (const char* name : {"e.wav", "b.wav", "d.wav", "a.wav", "c.wav", "f.wav"}) {
    write_file(folder / name, name);
    set_modified(folder / name, 1'000);
  }
  std::vector<std::string> directory_order;
  for (const auto& entry : stdfs::directory_iterator(folder)) {
    directory_order.push_back(entry.path().filename().string());
  }
  const auto files = list_download_folder_files(t.app);
  ASSERT_TRUE(files.ok()) << files.error();
  EXPECT_EQ(filenames(*files), directory_order);
}

// A folder large enough that its files' statuses are queried by several threads at once: every
// file lands in its own record with its own time and size, ties keep the directory's order, and
// what is not a sample stays out wherever in the folder it lies.
TEST(ListDownloadFolderFiles, ALargeFolderGivesEachFileItsOwnStatusInTheDirectoryOrder) {
  TestApp t;
  const stdfs::path folder = t.default_folder();
  constexpr int kFiles = 20'000;
  // Type, size and time repeat every 7, 5 and 3 files, and the number in the name lets the checks
  // work them out again. File 8 is "s8.wav" with 3 bytes and time 1'002; file 10 is "s10.txt" and
  // must not be listed.
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "s" + std::to_string(i) + (i % 7 == 3 ? ".txt" : ".wav");
    write_file(folder / name, std::string(static_cast<std::size_t>(i % 5), 'x'));
    // Three times only, so that most files tie with files queried by other threads.
    set_modified(folder / name, 1'000 + i % 3);
  }
  stdfs::create_directory(folder / "inner.wav");
  std::vector<std::string> expected;
  // One walk for each time, newest first, gives what a stable sort would: the files of 1'002 in
  // directory order, then those of 1'001, then those of 1'000.
  for (const std::int64_t time : {1'002, 1'001, 1'000}) {
    for (const auto& entry : stdfs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      // The directory has to be skipped before the number is parsed, since std::stoi would throw
      // on "nner.wav".
      if (!name.ends_with(".wav") || entry.is_directory()) continue;
      if (1'000 + std::stoi(name.substr(1)) % 3 == time) expected.push_back(name);
    }
  }
  const auto files = list_download_folder_files(t.app);
  ASSERT_TRUE(files.ok()) << files.error();
  ASSERT_EQ(filenames(*files), expected);
  for (const auto& file : *files) {
    const int i = std::stoi(file.filename.substr(1));
    ASSERT_EQ(file.modified_at, 1'000 + i % 3) << file.filename;
    ASSERT_EQ(file.size, static_cast<std::uint64_t>(i % 5)) << file.filename;
    ASSERT_EQ(file.path, (folder / file.filename).string());
  }
}

TEST(ListDownloadFolderFiles, NamesThatAreNotUtf8BecomeReplacementCharacters) {
  TestApp t;
  const stdfs::path folder = t.default_folder();
  // The byte 0xFF occurs nowhere in valid UTF-8. It must come back as U+FFFD, the three bytes EF
  // BF BD, while the valid É in the next name stays as it is.
  write_file(folder / "bad\xFFname.wav", "x");
  write_file(folder / "UPPER\xC3\x89.WAV", "x");
  write_file(folder / "\xC3\x89T\xC3\x89.TXT", "not a sample");
  write_file(folder / "bad\xFF.txt", "not a sample");
  const auto files = list_download_folder_files(t.app);
  ASSERT_TRUE(files.ok()) << files.error();
  ASSERT_EQ(files->size(), 2u);
  std::vector<std::string> names = filenames(*files);
  // No times were set, so the order of the two records is open; sorting by bytes puts "U" before
  // "b".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"UPPER\xC3\x89.WAV", "bad\xEF\xBF\xBDname.wav"}));
  for (const auto& file : *files) EXPECT_EQ(file.path, folder.string() + "/" + file.filename);
}

TEST(ListDownloadFolderFiles, FolderPathHoldingARegularFileGivesTheSystemText) {
  TestApp t;
  const stdfs::path plain_file = t.home / "plain";
  write_file(plain_file, "x");
  // Unlike a missing folder, which gives an empty list, a path that exists but is no directory
  // must be an error.
  t.write_settings(nlohmann::json{{"download_folder", plain_file.string()}}.dump());
  const auto files = list_download_folder_files(t.app);
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.error(), store_error(ENOTDIR));
}

TEST(DownloadFolderFilesJson, KeysInRecordOrderWithEscapedTexts) {
  // The second size is the largest unsigned 64-bit value. Passing through a signed integer would
  // turn it into -1, and a double could not hold all its digits.
  const std::vector<DownloadFolderFile> files = {
      {"say \"hi\".wav", "/f/say \"hi\".wav", 12, 1'700'000'000},
      {"back\\slash.wav", "/f/back\\slash.wav", 18'446'744'073'709'551'615u, 0},
  };
  EXPECT_EQ(to_json_text(files),
            R"([{"filename":"say \"hi\".wav","path":"/f/say \"hi\".wav","size":12,)"
            R"("modified_at":1700000000},)"
            R"({"filename":"back\\slash.wav","path":"/f/back\\slash.wav",)"
            R"("size":18446744073709551615,"modified_at":0}])");
}

}  // namespace
}  // namespace vossel
