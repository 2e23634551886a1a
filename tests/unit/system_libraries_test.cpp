#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_app.h"
#include "update/system_libraries.h"

namespace vossel::update {
namespace {

// Whichever table a loader resolves, it refuses the same way.
using Loader = bool (*)(const std::filesystem::path&, std::string&);

template <typename Load>
bool error_of(Load load, const std::filesystem::path& path, std::string& error) {
  auto loaded = load(path);
  if (!loaded) error = loaded.error();
  return loaded.ok();
}

bool curl_error(const std::filesystem::path& path, std::string& error) {
  return error_of(load_curl, path, error);
}
bool archive_error(const std::filesystem::path& path, std::string& error) {
  return error_of(load_archive, path, error);
}

TEST(SystemLibraries, AnythingButTheRealLibraryAtItsAbsolutePathIsRefusedWithItsText) {
  vossel::testing::TempDir folder;
  const auto not_a_library = folder.path() / "libcurl.so.4";
  std::ofstream(not_a_library) << "not a shared object\n";
  const std::string curl = kCurlLibraryPath;
  const std::string archive = kArchiveLibraryPath;
  const struct {
    const char* name;
    Loader loader;
    std::filesystem::path path;
    std::string message;  // the whole text, or its beginning when the loader's reason follows
    bool reason_follows;
  } rows[] = {
      // A bare name would be looked for along LD_LIBRARY_PATH, which whoever starts the program
      // sets: never opened.
      {"a bare name", curl_error, "libcurl.so.4",
       "the updater cannot load libcurl.so.4: the path is not absolute", false},
      {"a relative path", archive_error, "lib/libarchive.so.13",
       "the updater cannot load lib/libarchive.so.13: the path is not absolute", false},
      {"a library that is not installed", curl_error, folder.path() / "missing" / "libcurl.so.4",
       "the updater cannot load " + (folder.path() / "missing" / "libcurl.so.4").string() + ": ",
       true},
      {"a file that is no library", curl_error, not_a_library,
       "the updater cannot load " + not_a_library.string() + ": ", true},
      {"another library than the table's", curl_error, archive,
       "the updater's library " + archive + " has no function curl_global_init", false},
      {"the other way round", archive_error, curl,
       "the updater's library " + curl + " has no function archive_read_new", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string error;
    ASSERT_FALSE(row.loader(row.path, error));
    if (row.reason_follows) {
      ASSERT_TRUE(error.starts_with(row.message)) << error;
      // The loader's own reason names the file, so that the user can tell which one is missing.
      EXPECT_NE(error.find(row.path.string(), row.message.size()), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, row.message);
    }
  }
}

TEST(SystemLibraries, TheProcessTablesAreLoadedOnceAndCallTheRealLibraries) {
  // Callers on many threads at once, as update checks and installs on the worker pool would be,
  // all get the one table.
  std::vector<const void*> curl_tables(8);
  std::vector<const void*> archive_tables(8);
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < curl_tables.size(); ++i) {
      threads.emplace_back([&, i] {
        curl_tables[i] = &curl_library();
        archive_tables[i] = &archive_library();
      });
    }
  }
  for (std::size_t i = 1; i < curl_tables.size(); ++i) {
    EXPECT_EQ(curl_tables[i], curl_tables[0]);
    EXPECT_EQ(archive_tables[i], archive_tables[0]);
  }
  const auto& curl = curl_library();
  ASSERT_TRUE(curl) << curl.error();
  EXPECT_STREQ(curl->functions.easy_strerror(CURLE_OK), "No error");
  EXPECT_STREQ(curl->functions.easy_strerror(CURLE_UNSUPPORTED_PROTOCOL), "Unsupported protocol");

  const auto& archive = archive_library();
  ASSERT_TRUE(archive) << archive.error();
  struct archive* reader = archive->functions.read_new();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(archive->functions.read_support_format_tar(reader), ARCHIVE_OK);
  EXPECT_EQ(archive->functions.read_free(reader), ARCHIVE_OK);
}

}  // namespace
}  // namespace vossel::update
