/*
 * Checks the offline library from its stored JSON up to the list shown to the user. Entries live
 * under one key of the settings file; registering and syncing change that list, while reading the
 * library joins it with the files in the download folder and turns unmatched files into local
 * items. The tests write raw settings before the app first touches them, because the store loads
 * the file once per run, and then compare returned values with the text on disk. They cover strict
 * decoding, replacement and merging by identifier, concurrent changes, name matching, and stable
 * ordering by time.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/download_listing.h"
#include "commands/offline_entries.h"
#include "commands/offline_library.h"
#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::set_modified;
using testing::TestApp;
using testing::write_file;

// Leaves the optional fields unset, so tests that care about genre or bpm set them on the returned
// value.
OfflineDownloadEntry entry(std::string asset_id, std::string filename, std::string downloaded_at,
                           std::string title = "A title") {
  OfflineDownloadEntry made;
  made.asset_id = std::move(asset_id);
  made.title = std::move(title);
  made.filename = std::move(filename);
  made.downloaded_at = std::move(downloaded_at);
  return made;
}

// Builds a record as raw JSON with just the four required keys. The optional keys are absent here,
// not null, so a rewrite by the app changes the text even when no value changes.
json stored_entry(std::string asset_id, std::string filename = "kick.wav") {
  return json{{"asset_id", asset_id},
              {"title", "Kick"},
              {"filename", filename},
              {"downloaded_at", "2024-05-01T10:00:00Z"}};
}

// Replaces the whole settings text with this one key, dropping other settings. Call it before the
// app first reads its settings, since a later write goes unnoticed by a store that has already
// loaded the file.
void write_library(const TestApp& t, const json& library) {
  t.write_settings(json{{"offline_library", library}}.dump());
}

// Keeps order and duplicates, so comparing the result checks both.
std::vector<std::string> asset_ids(const std::vector<OfflineDownloadEntry>& entries) {
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.asset_id);
  return ids;
}

std::vector<std::string> asset_ids(const std::vector<OfflineLibraryItem>& items) {
  std::vector<std::string> ids;
  for (const auto& item : items) ids.push_back(item.asset_id);
  return ids;
}

// A failed read is recorded but doesn't stop the test, because the fatal gtest macros can't be
// used in a function that returns a value. The caller then gets an empty list, so sizes need a
// check before indexing.
std::vector<OfflineDownloadEntry> read_ok(TestApp& t) {
  auto entries = read_offline_entries(t.app);
  EXPECT_TRUE(entries.ok()) << entries.error();
  return entries ? *entries : std::vector<OfflineDownloadEntry>();
}

TEST(OfflineEntryJson, ReadingRules) {
  const json complete = {{"asset_id", "a1"},     {"title", "Kick"},
                         {"filename", "k.wav"},  {"genre", "Techno"},
                         {"instrument", "Drum"}, {"bpm", 128},
                         {"musical_key", "Am"},  {"sample_type", "one-shot"},
                         {"duration_ms", 900},   {"downloaded_at", "2024-05-01T10:00:00Z"}};
  struct Case {
    const char* name;
    json value;
    const char* expected_error;  // nullptr when the value decodes
  };
  // Works on a copy of the complete record, so a row differs from a valid one in a single key and
  // its error can only come from that key.
  const auto with = [&](const char* key, json value) {
    json changed = complete;
    changed[key] = std::move(value);
    return changed;
  };
  const auto without = [&](const char* key) {
    json changed = complete;
    changed.erase(key);
    return changed;
  };
  // Absent and null mean the same for an optional key, but a null in a required key is a type
  // error, distinct from a missing field. Numbers must be stored as integers between -2147483648
  // and 2147483647: 120.0 is refused although it is whole, and -2147483649 is one step too low.
  const Case cases[] = {
      {"complete", complete, nullptr},
      {"optionals absent", stored_entry("a1"), nullptr},
      {"optionals null", with("genre", nullptr), nullptr},
      {"extra keys ignored", with("colour", "red"), nullptr},
      {"negative bpm", with("bpm", -5), nullptr},
      {"largest i32", with("duration_ms", 2147483647), nullptr},
      {"smallest i32", with("duration_ms", -2147483648LL), nullptr},
      {"missing asset_id", without("asset_id"), "missing field `asset_id`"},
      {"missing downloaded_at", without("downloaded_at"), "missing field `downloaded_at`"},
      {"required null", with("title", nullptr), "invalid type: null, expected a string"},
      {"fraction bpm", with("bpm", 120.0), "invalid type: floating point `120.0`, expected i32"},
      {"bpm out of range", with("bpm", 3000000000LL),
       "invalid value: integer `3000000000`, expected i32"},
      {"duration below range", with("duration_ms", -2147483649LL),
       "invalid value: integer `-2147483649`, expected i32"},
      {"bpm as text", with("bpm", "120"), "invalid type: string \"120\", expected i32"},
      {"genre as number", with("genre", 5), "invalid type: integer `5`, expected a string"},
      {"not an object", json("x"),
       "invalid type: string \"x\", expected struct OfflineDownloadEntry"},
      {"array", json::array(), "invalid type: sequence, expected struct OfflineDownloadEntry"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_offline_entry(c.value);
    if (c.expected_error == nullptr) {
      EXPECT_TRUE(decoded.ok()) << c.name << ": " << decoded.error();
    } else {
      // The fatal check comes first because reading the error makes sense only when decoding
      // failed.
      ASSERT_FALSE(decoded.ok()) << c.name;
      EXPECT_EQ(decoded.error(), c.expected_error) << c.name;
    }
  }

  const auto full = decode_offline_entry(complete);
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full->genre, "Techno");
  EXPECT_EQ(full->bpm, 128);
  EXPECT_EQ(full->duration_ms, 900);
  EXPECT_EQ(decode_offline_entry(with("bpm", -5))->bpm, -5);
  EXPECT_EQ(decode_offline_entry(with("genre", nullptr))->genre, std::nullopt);
  // Decoding and writing back must return the same ten keys and values, so nothing is lost or
  // renamed on the round trip.
  EXPECT_EQ(to_json(*full), complete);
}

TEST(OfflineEntryJson, WritingGivesAllTenKeysWithNullForMissingValues) {
  const json written = to_json(entry("a1", "k.wav", "2024"));
  // Comparing whole objects also fails on an eleventh key, and a missing value must appear as null
  // instead of being left out.
  EXPECT_EQ(written, (json{{"asset_id", "a1"},
                           {"title", "A title"},
                           {"filename", "k.wav"},
                           {"genre", nullptr},
                           {"instrument", nullptr},
                           {"bpm", nullptr},
                           {"musical_key", nullptr},
                           {"sample_type", nullptr},
                           {"duration_ms", nullptr},
                           {"downloaded_at", "2024"}}));
}

TEST(OfflineEntries, StoredListOtherThanAnArrayIsDamaged) {
  struct Case {
    json stored;
    const char* expected_error;
  };
  // A stored null is damage, unlike an absent key, which reads as an empty list. In the last row
  // the first record is fine and the second lacks a key, and that one record makes the entire list
  // unreadable instead of being skipped.
  const Case cases[] = {
      {nullptr, "invalid type: null, expected a sequence"},
      {json::object(), "invalid type: map, expected a sequence"},
      {"x", "invalid type: string \"x\", expected a sequence"},
      {json::array(
           {stored_entry("a1"), json{{"asset_id", "a2"}, {"title", "t"}, {"filename", "f"}}}),
       "missing field `downloaded_at`"},
  };
  for (const auto& c : cases) {
    TestApp t;
    write_library(t, c.stored);
    const auto entries = read_offline_entries(t.app);
    ASSERT_FALSE(entries.ok()) << c.stored.dump();
    EXPECT_EQ(entries.error(), c.expected_error);
    // Neither changing command can go past a damaged list, and the file stays as it was.
    const std::string before = read_text(t.settings_file());
    // The decoding error has to come through the command unchanged. Treating the damaged list as
    // empty would let this registration overwrite whatever could still be rescued from it.
    const auto registered = register_offline_download(t.app, entry("new", "n.wav", "2024"));
    ASSERT_FALSE(registered.ok());
    EXPECT_EQ(registered.error(), c.expected_error);
    const auto synced = sync_offline_downloads(t.app, {entry("new", "n.wav", "2024")});
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error(), c.expected_error);
    const auto library = get_offline_library(t.app);
    ASSERT_FALSE(library.ok());
    EXPECT_EQ(library.error(), c.expected_error);
    // Compares raw text, so even a harmless reformatting of the damaged file would fail.
    EXPECT_EQ(read_text(t.settings_file()), before);
  }
}

TEST(OfflineEntries, ReadKeepsDuplicatesAndWriteKeepsOnlyTheTenKeys) {
  TestApp t;
  EXPECT_TRUE(read_ok(t).empty());  // no settings file at all

  json with_extra = stored_entry("dup");
  with_extra["colour"] = "red";
  json genre_null = stored_entry("dup");
  genre_null["title"] = "Second";
  genre_null["genre"] = nullptr;
  write_library(t, json::array({with_extra, genre_null, stored_entry("other")}));
  TestApp reopened;  // the store reads the file once per run, so read it in a fresh one
  reopened.write_settings(read_text(t.settings_file()));

  const auto entries = read_ok(reopened);
  // Reading doesn't merge equal identifiers; of the commands tested here, folding duplicates is
  // the job of syncing.
  EXPECT_EQ(asset_ids(entries), (std::vector<std::string>{"dup", "dup", "other"}));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].title, "Second");
  ASSERT_TRUE(write_offline_entries(reopened.app, entries).ok());

  const json saved = reopened.read_settings()["offline_library"];
  ASSERT_EQ(saved.size(), 3u);
  for (const auto& element : saved) {
    // Decoding drops the unknown key, and writing adds the optional ones. A record stored with
    // four or five keys therefore comes back with exactly ten.
    EXPECT_EQ(element.size(), 10u) << element.dump();
    EXPECT_FALSE(element.contains("colour"));
    EXPECT_TRUE(element.at("genre").is_null());
  }
}

TEST(OfflineEntries, WritingAnEmptyListStoresAnEmptyArrayBesideOtherKeys) {
  TestApp t;
  t.write_settings(R"({"download_folder": "/somewhere", "mine": [1, 2]})");
  // An empty list is stored as [] and the key stays. Other settings, including a key the app
  // doesn't know, have to survive the write.
  ASSERT_TRUE(write_offline_entries(t.app, {}).ok());
  const json saved = t.read_settings();
  EXPECT_EQ(saved["offline_library"], json::array());
  EXPECT_EQ(saved["download_folder"], "/somewhere");
  EXPECT_EQ(saved["mine"], json::array({1, 2}));
  EXPECT_TRUE(read_ok(t).empty());
}

TEST(ChronoLikeTimestamp, FormatsUtcWithAtLeastFourYearDigits) {
  struct Case {
    std::int64_t seconds;
    const char* expected;
  };
  // Times before 1970 are clamped to the epoch. 86,399 is the last second of the first day and
  // 86,400 starts the next. The year 2000 has a 29 February and 2100 has none, so day 47,541
  // (4,107,542,400 / 86,400) is 1 March. Years past 9999 simply grow longer, up to the largest
  // 64-bit count.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00Z"},
      {-1, "1970-01-01T00:00:00Z"},
      {-9'000'000'000, "1970-01-01T00:00:00Z"},
      {86'399, "1970-01-01T23:59:59Z"},
      {86'400, "1970-01-02T00:00:00Z"},
      {951'782'400, "2000-02-29T00:00:00Z"},
      {951'868'799, "2000-02-29T23:59:59Z"},
      {4'107'542'400, "2100-03-01T00:00:00Z"},  // 2100 is not a leap year
      {1'714'557'600, "2024-05-01T10:00:00Z"},
      {253'402'300'799, "9999-12-31T23:59:59Z"},
      {253'402'300'800, "10000-01-01T00:00:00Z"},
      {9'223'372'036'854'775'807, "292277026596-12-04T15:30:07Z"},
  };
  for (const auto& c : cases) EXPECT_EQ(chrono_like_timestamp(c.seconds), c.expected) << c.seconds;
}

TEST(RegisterOfflineDownload, BlankIdentifierOrFileNameIsRefusedBeforeAnythingIsRead) {
  // The last row is a no-break space in UTF-8 followed by a tab, so blank covers more than ASCII
  // white space.
  const OfflineDownloadEntry invalid[] = {
      entry("   ", "kick.wav", "2024"),
      entry("", "kick.wav", "2024"),
      entry("a1", "", "2024"),
      entry("a1", "\xC2\xA0\t", "2024"),
  };
  for (const auto& e : invalid) {
    TestApp t;
    const auto result = register_offline_download(t.app, e);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Invalid offline entry");
    // Refusal happens before the store is used, so not even a default settings file is left
    // behind.
    EXPECT_FALSE(stdfs::exists(t.settings_file()));
  }
  // Even a damaged list is not looked at.
  TestApp damaged;
  // A null list would give its own decoding error if it were read. Getting the entry error below
  // shows that the entry is checked first.
  write_library(damaged, nullptr);
  const auto result = register_offline_download(damaged.app, entry(" ", "k.wav", "2024"));
  EXPECT_EQ(result.error(), "Invalid offline entry");
}

TEST(RegisterOfflineDownload, ReplacesInPlaceByExactIdentifierOrAppends) {
  TestApp t;
  ASSERT_TRUE(register_offline_download(t.app, entry("A1", "a.wav", "1", "First")).ok());
  ASSERT_TRUE(register_offline_download(t.app, entry("B2", "b.wav", "2")).ok());
  // The same identifier again overwrites the record at its old position, so A1 stays first in the
  // list and takes the new title and time.
  ASSERT_TRUE(register_offline_download(t.app, entry("A1", "a.wav", "3", "Second")).ok());
  // Identifiers are compared byte for byte. "a1" differs in case and " A1" has a leading space, so
  // both are appended; trimming only decides whether an identifier is blank and never alters it.
  ASSERT_TRUE(register_offline_download(t.app, entry("a1", "a.wav", "4")).ok());
  ASSERT_TRUE(register_offline_download(t.app, entry(" A1", "a.wav", "5")).ok());

  const auto entries = read_ok(t);
  EXPECT_EQ(asset_ids(entries), (std::vector<std::string>{"A1", "B2", "a1", " A1"}));
  EXPECT_EQ(entries[0].title, "Second");
  EXPECT_EQ(entries[0].downloaded_at, "3");
  // The file on disk holds the same list.
  EXPECT_EQ(t.read_settings()["offline_library"].size(), 4u);
}

TEST(RegisterOfflineDownload, GivesTheFileThatReadingChangingAndWritingTheListWouldGive) {
  json with_extra = stored_entry("a1");
  with_extra["colour"] = "red";
  json without_genre = stored_entry("a2");
  without_genre.erase("genre");
  // A row gives the stored list and the one record to register. Two separate apps start from that
  // list, and their settings files must end up identical.
  struct Case {
    const char* name;
    json stored;
    OfflineDownloadEntry registered;
  };
  const Case cases[] = {
      {"a list as written, one record replaced",
       json::array({stored_entry("a1"), stored_entry("a2"), stored_entry("a3")}),
       entry("a2", "new.wav", "2025", "New")},
      {"a list as written, one record appended", json::array({stored_entry("a1")}),
       entry("b1", "b.wav", "2025")},
      {"a record with a key of its own", json::array({with_extra, stored_entry("a3")}),
       entry("a3", "c.wav", "2025")},
      {"a record without an optional key", json::array({stored_entry("a1"), without_genre}),
       entry("b1", "b.wav", "2025")},
      {"the same record again", json::array({stored_entry("a1")}),
       decode_offline_entry(stored_entry("a1")).value()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestApp whole;
    write_library(whole, c.stored);
    // This is the reference way: decode the whole list, change it in memory and write it all back.
    auto entries = read_ok(whole);
    // Mirrors the rule for registering: an exact match on the identifier is replaced where it
    // stands, otherwise the record goes to the end.
    const auto same = std::find_if(entries.begin(), entries.end(), [&](const auto& stored) {
      return stored.asset_id == c.registered.asset_id;
    });
    if (same == entries.end()) {
      entries.push_back(c.registered);
    } else {
      *same = c.registered;
    }
    ASSERT_TRUE(write_offline_entries(whole.app, entries).ok());

    TestApp in_place;
    write_library(in_place, c.stored);
    ASSERT_TRUE(register_offline_download(in_place.app, c.registered).ok());
    // The comparison is on bytes, so key order, formatting and the untouched neighbours count too.
    // For instance, a neighbour's unknown "colour" key must vanish and its absent optional keys
    // must become null, although only another record was registered.
    EXPECT_EQ(read_text(in_place.settings_file()), read_text(whole.settings_file()));
  }
}

TEST(RegisterOfflineDownload, ALatin1ByteInOneTitleKeepsTheRestOfTheLibrary) {
  TestApp t;
  // Written by another program in Latin-1: "é" is the single byte 0xE9, which is not UTF-8.
  t.write_settings(
      "{\"download_folder\": \"/music\", \"offline_library\": ["
      "{\"asset_id\": \"A1\", \"title\": \"Caf\xE9 Loop\", \"filename\": \"cafe.wav\", "
      "\"downloaded_at\": \"1\"},"
      "{\"asset_id\": \"B2\", \"title\": \"Kick\", \"filename\": \"kick.wav\", "
      "\"downloaded_at\": \"2\"}]}");
  // Registering saves the whole settings file again. By default nlohmann::json refuses ill-formed
  // UTF-8 when parsing and throws on it when dumping, so the stray byte has to be replaced on the
  // way for the other records and settings to survive.
  ASSERT_TRUE(register_offline_download(t.app, entry("C3", "c.wav", "3")).ok());

  // The file on disk, as the next start reads it: everything kept, the one byte as U+FFFD.
  TestApp restarted(t.home.string());
  // The second app uses the same home but loads the file afresh, so it shows what was saved and
  // not what the first app holds in memory.
  const auto entries = read_ok(restarted);
  EXPECT_EQ(asset_ids(entries), (std::vector<std::string>{"A1", "B2", "C3"}));
  EXPECT_EQ(entries[0].title, "Caf\uFFFD Loop");
  EXPECT_EQ(t.read_settings()["download_folder"], "/music");
}

TEST(SyncOfflineDownloads, MergesByIdentifierAndSkipsInvalidEntries) {
  TestApp t;
  write_library(t, json::array({stored_entry("keep"), stored_entry("dup"), stored_entry("x")}));
  {
    // Renames the third record to "dup", which gives two stored records with one identifier and
    // different titles. The app hasn't read its settings yet, so the second write is the one it
    // will load.
    json library = t.read_settings()["offline_library"];
    library[2]["asset_id"] = "dup";
    library[2]["title"] = "Later stored";
    write_library(t, library);
  }
  // The later record wins among stored duplicates and among incoming ones. Three stored records
  // fold to "keep" and "dup", the two incoming "new" records fold to the second, and the two
  // entries with a blank identifier or name are dropped without failing the call.
  ASSERT_TRUE(
      sync_offline_downloads(
          t.app, {entry("new", "n.wav", "1", "Incoming first"), entry("", "blank.wav", "1"),
                  entry("blank-name", " ", "1"), entry("new", "n.wav", "2", "Incoming second")})
          .ok());
  const auto entries = read_ok(t);
  // Looking titles up by identifier leaves the order after a sync unpinned. The separate size
  // check is needed because a map would hide leftover duplicates.
  std::map<std::string, std::string> title_of;
  for (const auto& e : entries) title_of[e.asset_id] = e.title;
  EXPECT_EQ(entries.size(), 3u);
  EXPECT_EQ(title_of, (std::map<std::string, std::string>{
                          {"keep", "Kick"}, {"dup", "Later stored"}, {"new", "Incoming second"}}));
}

TEST(SyncOfflineDownloads, EmptyListFoldsStoredDuplicatesAndKeepsTheRest) {
  TestApp t;
  json later = stored_entry("dup");
  later["title"] = "Later";
  write_library(t, json::array({stored_entry("dup"), stored_entry("one"), later}));
  // Syncing nothing still folds what is stored, and it must not be taken as a request to clear the
  // library.
  ASSERT_TRUE(sync_offline_downloads(t.app, {}).ok());
  const auto entries = read_ok(t);
  ASSERT_EQ(entries.size(), 2u);
  const auto ids = asset_ids(entries);
  // Compared as a set because the order after a sync isn't promised. The size was asserted above,
  // so a duplicate can't hide in the set.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), (std::set<std::string>{"dup", "one"}));
  for (const auto& e : entries) {
    if (e.asset_id == "dup") {
      EXPECT_EQ(e.title, "Later");
    }
  }
}

TEST(OfflineLibraryChanges, OverlappingChangesNeverDropOneAnother) {
  TestApp t;
  constexpr int kRegisterThreads = 4;
  constexpr int kRegistersEach = 6;
  constexpr int kSyncThreads = 2;
  constexpr int kSyncedEach = 5;
  // Counted by several threads at once, hence atomic, and checked after all of them have ended.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int r = 0; r < kRegisterThreads; ++r) {
    // The thread number is captured by value, since the loop changes its variable while the thread
    // runs. The rest is captured by reference and outlives the threads because they are joined
    // below.
    threads.emplace_back([&, r] {
      for (int i = 0; i < kRegistersEach; ++i) {
        const std::string id = "reg-" + std::to_string(r) + "-" + std::to_string(i);
        // The identifiers are all different, so no change may replace another. If two threads read
        // the same list and both wrote it back, the later write would drop the earlier record and
        // the final count would fall short.
        if (!register_offline_download(t.app, entry(id, id + ".wav", "2024"))) ++failures;
      }
    });
  }
  for (int s = 0; s < kSyncThreads; ++s) {
    threads.emplace_back([&, s] {
      for (int batch = 0; batch < 2; ++batch) {
        std::vector<OfflineDownloadEntry> incoming;
        for (int i = 0; i < kSyncedEach; ++i) {
          const std::string id =
              "sync-" + std::to_string(s) + "-" + std::to_string(batch) + "-" + std::to_string(i);
          incoming.push_back(entry(id, id + ".wav", "2024"));
        }
        // A sync rewrites the entire list, so it has to exclude registrations as well as other
        // syncs from the moment it reads until it has written.
        if (!sync_offline_downloads(t.app, std::move(incoming))) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  const auto ids = asset_ids(read_ok(t));
  const std::set<std::string> distinct(ids.begin(), ids.end());
  // Equal sizes rule out a record stored twice; the next check rules out a lost one: 4 x 6
  // registered plus 2 x 2 x 5 synced makes 44.
  EXPECT_EQ(ids.size(), distinct.size());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kRegisterThreads * kRegistersEach +
                                                      kSyncThreads * 2 * kSyncedEach));
  // What the file holds matches what the run sees.
  EXPECT_EQ(t.read_settings()["offline_library"].size(), distinct.size());
}

TEST(OfflineLibraryItems, JoinsByLowerCasedNameAndSortsNewestFirst) {
  // Two of the names become equal once lower-cased, which sets up a clash. The name with the
  // KELVIN SIGN is split into two literals because the "e" after the escape is a hexadecimal digit
  // and would be read as part of it.
  const std::vector<DownloadFolderFile> files = {
      {"kick.wav", "/f/kick.wav", 1, 10},
      {"école.wav", "/f/école.wav", 1, 10},
      {"Snare.wav", "/f/Snare.wav", 1, 10},
      {"SNARE.WAV", "/f/SNARE.WAV", 1, 10},
      {"\xE2\x84\xAA"
       "elvin.wav",
       "/f/kelvin-sign.wav", 1, 10},  // KELVIN SIGN lowers to k
  };
  // Times are compared as plain text, not parsed. After the shared "2024-05-01T10:00:00", "Z"
  // ranks above "." and "." above the end of the text, which puts the four entries of that moment
  // in the order kick, snare, ecole, gone. The bare "2023" comes last.
  const auto items = offline_library_items(
      {
          entry("kick", "Kick.WAV", "2024-05-01T10:00:00Z"),
          entry("gone", "gone.wav", "2024-05-01T10:00:00"),
          entry("ecole", "ÉCOLE.WAV", "2024-05-01T10:00:00.5"),
          entry("snare", "snare.wav", "2024-05-01T10:00:00Z"),
          entry("older", "kick.wav", "2023-12-31T23:59:59Z"),
          entry("kelvin", "KELVIN.WAV", "2023"),
      },
      files);
  // Equal texts keep the entries' order; a text sorts after the longer texts it begins.
  EXPECT_EQ(asset_ids(items),
            (std::vector<std::string>{"kick", "snare", "ecole", "gone", "older", "kelvin"}));
  EXPECT_EQ(items[0].path, "/f/kick.wav");
  EXPECT_TRUE(items[0].on_disk);
  // The item keeps the spelling the entry was stored with, while its path uses the spelling found
  // on disk.
  EXPECT_EQ(items[0].filename, "Kick.WAV");
  EXPECT_EQ(items[1].path, "/f/SNARE.WAV");  // the file listed later wins
  EXPECT_EQ(items[2].path, "/f/école.wav");
  EXPECT_EQ(items[3].path, std::nullopt);
  EXPECT_FALSE(items[3].on_disk);
  // Two entries may name the same file. A match doesn't use the file up, so both point to it.
  EXPECT_EQ(items[4].path, "/f/kick.wav");
  EXPECT_EQ(items[5].path, "/f/kelvin-sign.wav");
}

TEST(OfflineLibraryItems, LetterCaseIsTheOnlyDifferenceIgnored) {
  struct Case {
    const char* entry_filename;
    const char* file_name;
    bool matches;
  };
  // Matching goes beyond ASCII, so capital and small "é" are equal, but accents and trailing
  // spaces still count. The long pair ending in "wav" and "wax" differs only in its last byte, so
  // a comparison that stops early would accept it.
  const Case cases[] = {
      {"KICK@1.WAV", "kick@1.wav", true},
      {"KICK@.WAV", "kick`.wav", false},  // @ and ` differ by the bit that A and a differ by
      {"A[B].wav", "a{b}.wav", false},
      {"A LONG NAME OF MORE THAN EIGHT BYTES.WAV", "a long name of more than eight bytes.wav",
       true},
      {"a long name of more than eight bytes.wav", "a long name of more than eight bytes.wax",
       false},
      {"kick.wav", "kick.wav ", false},
      {"\xC3\x89"
       "COLE.WAV",
       "\xC3\xA9"
       "cole.wav",
       true},
      {"\xC3\x89.wav", "e.wav", false},
      {"\xC4\xB0.WAV", "i.wav", false},  // capital I with dot lowers to i and a combining dot
      {"\xE2\x84\xAA"
       ".wav",
       "k.wav", true},  // KELVIN SIGN
  };
  for (const auto& c : cases) {
    // With one entry and one file, on_disk tells directly whether the two names matched.
    const auto items = offline_library_items({entry("a", c.entry_filename, "2024")},
                                             {{c.file_name, "/f/file", 1, 1}});
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].on_disk, c.matches) << c.entry_filename << " / " << c.file_name;
  }
}

// Gives a test its own app and home, since gtest builds a new fixture object per test. Files go
// into the default download folder, and library() returns an empty list after recording a failure.
class GetOfflineLibrary : public ::testing::Test {
 protected:
  stdfs::path add_file(const std::string& name, long long modified) {
    const stdfs::path file = t.default_folder() / name;
    write_file(file, name);
    // The time is set explicitly because it becomes the item's date, and with it the sort key,
    // when no entry names the file.
    set_modified(file, modified);
    return file;
  }
  std::vector<OfflineLibraryItem> library() {
    auto items = get_offline_library(t.app);
    EXPECT_TRUE(items.ok()) << items.error();
    return items ? *items : std::vector<OfflineLibraryItem>();
  }
  TestApp t;
};

TEST_F(GetOfflineLibrary, NothingStoredAndNoFolderIsAnEmptyList) {
  EXPECT_EQ(to_json_text(library()), "[]");
  // Looking at the library must not create the download folder as a side effect.
  EXPECT_FALSE(stdfs::exists(t.default_folder()));
}

TEST_F(GetOfflineLibrary, EntriesWithoutAFolderAreAllNotOnDisk) {
  ASSERT_TRUE(register_offline_download(t.app, entry("a1", "kick.wav", "2024")).ok());
  // A missing folder counts as an empty one. The entry is still listed, just without a path,
  // instead of the whole call failing.
  const auto items = library();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FALSE(items[0].on_disk);
  EXPECT_EQ(items[0].path, std::nullopt);
}

TEST_F(GetOfflineLibrary, FilesWithoutEntriesBecomeLocalItems) {
  // The times step back by 100 seconds from 2024-05-01T10:00:00Z, so the recent files have a known
  // order. The one at -100 lies before 1970 and will show the clamped date.
  const auto snare = add_file("Snare Top.wav", 1'714'557'600);
  add_file("loop.01.wav", 1'714'557'500);
  add_file(".wav", 1'714'557'400);
  add_file("ancient.flac", -100);
  add_file(
      "\xC3\x9C"
      "BER.AIFF",
      1'714'557'300);
  // The file's own time is later than that of the others, but an entry names it, so the entry's
  // date of January 2024 decides its place. That is why "a1" comes fifth and not first.
  const auto kick = add_file("kick.wav", 1'800'000'000);
  ASSERT_TRUE(
      register_offline_download(t.app, entry("a1", "Kick.WAV", "2024-01-01T00:00:00Z", "Big Kick"))
          .ok());

  const auto items = library();
  // A local identifier is "local:" followed by the lower-cased file name, including the non-ASCII
  // letter, whereas title and filename keep the spelling on disk.
  EXPECT_EQ(asset_ids(items),
            (std::vector<std::string>{"local:snare top.wav", "local:loop.01.wav", "local:.wav",
                                      "local:\xC3\xBC"
                                      "ber.aiff",
                                      "a1", "local:ancient.flac"}));
  ASSERT_EQ(items.size(), 6u);
  const auto& local = items[0];
  EXPECT_EQ(local.title, "Snare Top");
  EXPECT_EQ(local.filename, "Snare Top.wav");
  EXPECT_EQ(local.downloaded_at, "2024-05-01T10:00:00Z");
  EXPECT_EQ(local.path, snare.string());
  EXPECT_TRUE(local.on_disk);
  // Only the last extension is cut off, so "loop.01.wav" becomes "loop.01", and a file called just
  // ".wav" is left with an empty title.
  EXPECT_EQ(items[1].title, "loop.01");
  EXPECT_EQ(items[2].title, "");
  EXPECT_EQ(items[3].title,
            "\xC3\x9C"
            "BER");
  EXPECT_EQ(items[4].path, kick.string());
  EXPECT_EQ(items[4].title, "Big Kick");
  EXPECT_EQ(items[5].downloaded_at, "1970-01-01T00:00:00Z");

  // Pins the exact text, including key order, which comparing parsed JSON would not. The path is
  // pasted in unescaped, so the test home must not contain characters that JSON has to escape.
  EXPECT_EQ(to_json_text({local}),
            R"([{"asset_id":"local:snare top.wav","title":"Snare Top",)"
            R"("filename":"Snare Top.wav","genre":null,"instrument":null,"bpm":null,)"
            R"("musical_key":null,"sample_type":null,"duration_ms":null,)"
            R"("downloaded_at":"2024-05-01T10:00:00Z","path":")" +
                snare.string() + R"(","on_disk":true}])");
}

TEST_F(GetOfflineLibrary, NamesDifferingOnlyInCaseAreSeparateLocalItems) {
  // Needs a file system that tells letter case apart; otherwise the second call would overwrite
  // the first file and only one local item would appear.
  add_file("Kick.wav", 2'000);
  add_file("KICK.wav", 1'000);
  // An entry whose file is gone still keeps a file of its name from becoming a local item.
  add_file("hat.wav", 3'000);
  OfflineDownloadEntry hat = entry("h", "HAT.WAV", "2020-01-01T00:00:00Z");
  // Zero is a real value here and has to come back as 0, not as a missing one.
  hat.bpm = 0;
  hat.genre = "Techno";
  ASSERT_TRUE(register_offline_download(t.app, hat).ok());

  const auto items = library();
  // Both local items get the same identifier because it is built from the lower-cased name. Local
  // identifiers are therefore not unique, and only filename or path tells these two apart.
  EXPECT_EQ(asset_ids(items), (std::vector<std::string>{"h", "local:kick.wav", "local:kick.wav"}));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].bpm, 0);
  EXPECT_EQ(items[0].genre, "Techno");
  EXPECT_EQ(items[1].filename, "Kick.wav");
  EXPECT_EQ(items[2].filename, "KICK.wav");
  // Asking again with nothing changed gives the same list.
  EXPECT_EQ(to_json_text(library()), to_json_text(items));
}

TEST_F(GetOfflineLibrary, EqualTimesKeepTheEntriesOrderThenTheListingsInALongList) {
  // Far more items than the short ranges that a sort finishes by insertion, where equal items
  // never move whatever the comparison says; only a real tie-break keeps them in order here.
  const long long moments[] = {1'714'557'600, 1'800'000'000, 1'600'000'000};
  const long long newest_first[] = {1'800'000'000, 1'714'557'600, 1'600'000'000};
  constexpr int kEntries = 40;
  constexpr int kFiles = 24;
  json stored = json::array();
  // The remainder of i by 3 spreads entries over the three moments, so e0, e3, e6 and so on share
  // one. Neighbours in the stored list have different times, and the sort really has to move them.
  for (int i = 0; i < kEntries; ++i) {
    const std::string id = "e" + std::to_string(i);
    stored.push_back(json{{"asset_id", id},
                          {"title", id},
                          {"filename", id + ".wav"},
                          {"downloaded_at", chrono_like_timestamp(moments[i % 3])}});
  }
  write_library(t, stored);
  for (int i = 0; i < kFiles; ++i) add_file("f" + std::to_string(i) + ".wav", moments[i % 3]);
  // Files of one time come in the order the folder gives them, which only the listing knows.
  const auto listing = list_download_folder_files(t.app);
  ASSERT_TRUE(listing.ok()) << listing.error();
  ASSERT_EQ(listing->size(), static_cast<std::size_t>(kFiles));

  // Builds the expected order without sorting: for each moment, newest first, the entries in
  // stored order and then the files in listing order. At equal times an entry therefore precedes a
  // local item.
  std::vector<std::string> expected;
  for (const long long moment : newest_first) {
    for (int i = 0; i < kEntries; ++i) {
      if (moments[i % 3] == moment) expected.push_back("e" + std::to_string(i));
    }
    for (const auto& file : *listing) {
      if (file.modified_at == moment) expected.push_back("local:" + file.filename);
    }
  }
  EXPECT_EQ(asset_ids(library()), expected);
}

TEST_F(GetOfflineLibrary, NewestItemsAreTheStartOfTheWholeList) {
  // Three moments shared by many entries and files, so that most cuts fall inside a run of
  // equal times, where only the tie-break decides which items are the newest.
  const long long moments[] = {1'714'557'600, 1'800'000'000, 1'600'000'000};
  // Ten entries, e0 to e36 in steps of four, name files as "F0.WAV" to "F36.WAV", which match
  // f0.wav to f36.wav on disk.
  json stored = json::array();
  for (int i = 0; i < 40; ++i) {
    const std::string id = "e" + std::to_string(i);
    // Every fourth entry names a file on disk in other letter case; the others' files are gone.
    stored.push_back(json{{"asset_id", id},
                          {"title", id},
                          {"filename", i % 4 == 0 ? "F" + std::to_string(i) + ".WAV" : id + ".wav"},
                          {"downloaded_at", chrono_like_timestamp(moments[i % 3])}});
  }
  write_library(t, stored);
  for (int i = 0; i < 48; ++i) add_file("f" + std::to_string(i) + ".wav", moments[i % 3]);

  const auto whole = library();
  // 40 entries and 48 files make 88, less the 10 files already claimed by an entry, so 78 items
  // remain.
  ASSERT_EQ(whole.size(), 40u + 48u - 10u);
  // The limits include zero, cuts inside runs of equal times, and 77, 78 and 79 around the full
  // size. A limit beyond the end must give the whole list and not an error.
  for (const std::size_t newest : {0, 1, 2, 13, 14, 27, 40, 77, 78, 79, 1000}) {
    const auto part = get_offline_library(t.app, newest);
    ASSERT_TRUE(part.ok()) << part.error();
    // The limit is capped at the list's size, because moving the iterator past the end would be
    // undefined behaviour.
    const std::vector<OfflineLibraryItem> start(
        whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(std::min(newest, whole.size())));
    // Comparing the JSON text checks all written fields, so an item taken from the right place but
    // joined to the wrong file would also fail.
    EXPECT_EQ(to_json_text(*part), to_json_text(start)) << newest;
  }
}

TEST_F(GetOfflineLibrary, DoesNotChangeTheStoredList) {
  add_file("kick.wav", 1'000);
  ASSERT_TRUE(
      sync_offline_downloads(t.app, {entry("b", "b.wav", "1"), entry("a", "a.wav", "2")}).ok());
  const json before = t.read_settings()["offline_library"];
  // Two stored entries plus one local item for kick.wav. The local item exists only in the answer
  // and must not find its way into the stored list.
  ASSERT_EQ(library().size(), 3u);
  // Resolving the folder saves the default on first use; the library itself stays as it was.
  EXPECT_EQ(t.read_settings()["offline_library"], before);
  EXPECT_EQ(t.read_settings()["download_folder"], t.default_folder().string());
}

}  // namespace
}  // namespace vossel
