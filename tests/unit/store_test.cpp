// The store operations that pages use on top of the commands' settings store: the operations
// themselves, what listeners hear, the store names a page may give, and the events that reach
// the pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "commands/app_settings.h"
#include "commands/offline_entries.h"
#include "commands/settings_store.h"
#include "commands/store_name.h"
#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using testing::read_text;
using testing::TempDir;
using testing::write_file;

// What a listener heard, one "key=value" (or "key deleted") per change.
struct Heard {
  // Kept in the order the store reported them, so the tests check the order of the reports as well
  // as their content.
  std::vector<std::string> changes;
  // The returned function holds a pointer to this object, so the object must stay where it is and
  // stay alive for as long as a store may call the function.
  StoreListener listener() {
    return [this](const StoreChange& change) {
      // A null value pointer means the key was deleted. A stored JSON null is a non-null pointer
      // and would read "key=null". Strings keep their JSON quotes, so setting theme to dark gives
      // theme="dark".
      changes.push_back(std::string(change.key) +
                        (change.value == nullptr ? " deleted" : "=" + change.value->dump()));
    };
  }
  // Empties the record as it returns it, so each expectation covers only the changes since the
  // previous call.
  std::vector<std::string> take() { return std::exchange(changes, {}); }
};

using Lines = std::vector<std::string>;

TEST(StoreOperations, EachOperationChangesOnlyWhatItNamesAndListenersHearRealChanges) {
  TempDir dir;
  const stdfs::path file = dir.path() / "prefs.json";
  write_file(file, R"({"theme":"light","volume":3})");
  SettingsStore store(file);
  Heard heard;
  // Added after the store has read its file, so the loaded theme and volume are not among the
  // changes heard.
  store.add_listener(heard.listener());

  store.set("theme", "dark");
  store.set("theme", "dark");  // the value it holds: no change
  store.set("list", json::array({1, 2}));
  // Three calls but two changes: the second set of theme found an equal value and was not
  // reported.
  EXPECT_EQ(heard.take(), (Lines{R"(theme="dark")", "list=[1,2]"}));

  EXPECT_TRUE(store.has("volume"));
  EXPECT_FALSE(store.has("missing"));
  // The result tells whether the key was there, so the same call again returns false and reports
  // nothing, which leaves a single deletion to hear.
  EXPECT_TRUE(store.remove("volume"));
  EXPECT_FALSE(store.remove("volume"));
  EXPECT_EQ(heard.take(), (Lines{"volume deleted"}));

  // Keys come back sorted, not in the order they were set: list precedes theme although theme was
  // in the file first. The values and entries below follow the same order.
  EXPECT_EQ(store.keys(), (std::vector<std::string>{"list", "theme"}));
  EXPECT_EQ(store.values(), json::parse(R"([[1,2],"dark"])"));
  EXPECT_EQ(store.entries(), json::parse(R"([["list",[1,2]],["theme","dark"]])"));
  EXPECT_EQ(store.size(), 2u);

  // Only missing keys are filled in. The store already holds theme, so it stays dark and is not
  // reported, while size is added as 12.
  store.set_absent(json{{"theme", "sepia"}, {"size", 12}});
  EXPECT_EQ(store.entries(), json::parse(R"([["list",[1,2]],["size",12],["theme","dark"]])"));
  EXPECT_EQ(heard.take(), (Lines{"size=12"}));

  // Nothing so far reached the file.
  EXPECT_EQ(json::parse(read_text(file)), json::parse(R"({"theme":"light","volume":3})"));
}

TEST(StoreOperations, ClearAndResetKeepTheKeysTheyAreToldToKeep) {
  TempDir dir;
  SettingsStore store(dir.path() / "s.json");
  store.set("download_folder", "/music");
  store.set("mine", 1);
  store.set("theme", "dark");
  Heard heard;
  store.add_listener(heard.listener());
  // The second name is not in the store. Keeping it must neither fail nor create the key, as the
  // entries expected below show.
  const std::string_view kept[] = {"download_folder", "absent"};

  // Three rules meet here: a kept key wins over the new defaults (/music stays, /ignored is
  // dropped), a key that the defaults lack is deleted (mine), and the rest take the default (theme
  // becomes light). The kept key is unchanged, so it is not reported.
  store.reset(json{{"theme", "light"}, {"download_folder", "/ignored"}}, kept);
  EXPECT_EQ(store.entries(), json::parse(R"([["download_folder","/music"],["theme","light"]])"));
  EXPECT_EQ(heard.take(), (Lines{"mine deleted", R"(theme="light")"}));

  store.clear(kept);
  EXPECT_EQ(store.keys(), (std::vector<std::string>{"download_folder"}));
  EXPECT_EQ(heard.take(), (Lines{"theme deleted"}));

  // Without a list nothing is kept, so the key that survived both earlier calls goes too.
  store.clear();
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(heard.take(), (Lines{"download_folder deleted"}));
}

TEST(StoreOperations, ReloadTakesTheFileAsItIsNowAndReportsEveryDifference) {
  TempDir dir;
  const stdfs::path file = dir.path() / "s.json";
  write_file(file, R"({"same":1,"changed":1,"removed":1})");
  SettingsStore store(file);
  // Held in memory only. The reload below must drop it and report it as deleted, because the file
  // never had it.
  store.set("unsaved", true);
  Heard heard;
  store.add_listener(heard.listener());

  write_file(file, R"({"same":1,"changed":2,"added":3})");
  store.reload();
  EXPECT_EQ(store.entries(), json::parse(R"([["added",3],["changed",2],["same",1]])"));
  // Deletions are reported before additions and changes, each group in key order. The key same has
  // an equal value on both sides and stays silent.
  EXPECT_EQ(heard.take(), (Lines{"removed deleted", "unsaved deleted", "added=3", "changed=2"}));

  // A file that is no longer JSON reads as empty, as at creation.
  write_file(file, "{not json");
  store.reload();
  EXPECT_EQ(store.size(), 0u);
  // One deletion for each of the three keys held before: added, changed and same.
  EXPECT_EQ(heard.take().size(), 3u);
}

TEST(StoreOperations, RemovedListenersHearNothingMore) {
  TempDir dir;
  SettingsStore store(dir.path() / "s.json");
  Heard first;
  Heard second;
  // The returned number is what identifies this listener when it is removed.
  const auto number = store.add_listener(first.listener());
  store.add_listener(second.listener());
  store.set("a", 1);
  store.remove_listener(number);
  store.set("a", 2);
  EXPECT_EQ(first.take(), (Lines{"a=1"}));
  EXPECT_EQ(second.take(), (Lines{"a=1", "a=2"}));
}

TEST(StoreNames, NamesInsideTheDataFolderNameTheirFile) {
  TempDir dir;
  const stdfs::path data = dir.path() / "data";
  stdfs::create_directories(data / "real");
  // A relative link target is resolved from the folder that holds the link, so this leads to
  // data/real.
  stdfs::create_directory_symlink("real", data / "link-in");
  // The target file is never created, so a link to a file that does not exist yet must still
  // resolve as long as it stays inside the folder.
  stdfs::create_symlink("real/target.json", data / "alias.json");
  const struct {
    const char* name;
    std::string store_name;
    stdfs::path expected;
  } cases[] = {
      {"plain name", "prefs.json", data / "prefs.json"},
      {"sub folder, made by the first save", "ui/deep/prefs.json", data / "ui/deep/prefs.json"},
      {"dots and doubled separators", "./ui//./prefs.json", data / "ui/prefs.json"},
      {"name without an ending", "prefs", data / "prefs"},
      {"link to a folder inside", "link-in/x.json", data / "real/x.json"},
      {"link to a file inside", "alias.json", data / "real/target.json"},
      {"the settings file", "vossel-settings.json", data / "vossel-settings.json"},
      {"dots inside a name", "a..b.json", data / "a..b.json"},
      {"not UTF-8", "\xff.json", data / "\xff.json"},
  };
  for (const auto& c : cases) {
    const auto file = store_file_for_name(data, c.store_name);
    ASSERT_TRUE(file) << c.name << ": " << file.error();
    // Comparing paths looks at their text, not at the disk, so the result must be the resolved and
    // normalised path itself, not just another route to the same file.
    EXPECT_EQ(*file, c.expected) << c.name;
  }
}

TEST(StoreNames, NamesThatLeaveTheDataFolderAreRefusedWithTheirReason) {
  TempDir dir;
  const stdfs::path data = dir.path() / "data";
  const stdfs::path outside = dir.path() / "outside";
  stdfs::create_directories(data);
  stdfs::create_directories(outside);
  stdfs::create_directory_symlink(outside, data / "out");
  // Resolved from the data folder, this leads to its parent without any '..' in the store name, so
  // only following the link can reveal it.
  stdfs::create_directory_symlink("..", data / "up");
  stdfs::create_symlink(outside / "new.json", data / "dangling.json");
  // Two steps are needed to see where this ends: chain.json leads to dangling.json, which leads to
  // a file outside that does not exist.
  stdfs::create_symlink("dangling.json", data / "chain.json");
  stdfs::create_symlink("loop-b", data / "loop-a");
  stdfs::create_symlink("loop-a", data / "loop-b");
  // A link back to the data folder itself, which lets a name such as here/sub reach an inner
  // folder through a link.
  stdfs::create_directory_symlink(".", data / "here");
  stdfs::create_directories(data / "sub");
  const std::string leave = "The store name must not leave the app's data folder with '..': ";
  const std::string absolute =
      "The store name must be a path inside the app's data folder, not an absolute path: ";
  const std::string link = "The store name leads out of the app's data folder through a link: ";
  const std::string folder = "The store name must name a file inside the app's data folder: ";
  const struct {
    const char* name;
    // A std::string, because the NUL rows need an explicit length: "a\0b.json" is 8 characters,
    // and built from a plain literal it would end after the a.
    std::string store_name;
    std::string message;
  } cases[] = {
      {"empty", "", "The store name must not be empty"},
      {"NUL", std::string("a\0b.json", 8), "The store name must not hold a NUL character"},
      {"NUL at the end", std::string("a.json\0", 7),
       "The store name must not hold a NUL character"},
      {"absolute", "/etc/passwd", absolute + "/etc/passwd"},
      {"absolute into the folder itself", (data / "x.json").string(),
       absolute + (data / "x.json").string()},
      {"parent", "../x.json", leave + "../x.json"},
      {"parent that comes back", "a/../x.json", leave + "a/../x.json"},
      {"parent at the end", "a/..", leave + "a/.."},
      {"the folder itself", ".", folder + "."},
      {"the folder with separators", "././/", folder + "././/"},
      {"a folder name", "ui/", folder + "ui/"},
      {"a link to the folder itself", "here", folder + "here"},
      {"an existing folder named without a separator", "sub", folder + "sub"},
      {"a link to a folder inside", "here/sub", folder + "here/sub"},
      {"link to a folder outside", "out/x.json", link + "out/x.json"},
      {"link to the parent", "up/x.json", link + "up/x.json"},
      {"dangling link leading out", "dangling.json", link + "dangling.json"},
      {"chain ending outside", "chain.json", link + "chain.json"},
      {"loop of links", "loop-a", "The store name leads through a loop of links: loop-a"},
  };
  for (const auto& c : cases) {
    const auto file = store_file_for_name(data, c.store_name);
    ASSERT_FALSE(file) << c.name << " gave " << file->string();
    // The whole text is compared, and it ends with the name exactly as the page gave it, not in a
    // normalised form.
    EXPECT_EQ(file.error(), c.message) << c.name;
  }
  // Resolving the dangling links must not have created the file they lead to.
  EXPECT_FALSE(stdfs::exists(outside / "new.json"));
}

// The app keeps its settings file wherever the user's link leads; a page opening it gets the
// commands' store of that same file.
TEST(StoreNames, TheSettingsFileMayBeALinkKeptElsewhere) {
  TempDir dir;
  const stdfs::path data = dir.path() / "data";
  stdfs::create_directories(data);
  stdfs::create_directories(dir.path() / "dotfiles");
  // The target lies outside the data folder, which for other names is a reason to refuse. The file
  // itself does not exist yet.
  stdfs::create_symlink(dir.path() / "dotfiles/settings.json", data / "vossel-settings.json");
  const auto file = store_file_for_name(data, "vossel-settings.json");
  ASSERT_TRUE(file) << file.error();
  // The link's own path is returned, not its target, unlike alias.json above, which resolves to
  // the file it leads to.
  EXPECT_EQ(*file, data / "vossel-settings.json");
  // The exception does not stretch to a name ending in a separator, even though its last named
  // part is the settings file.
  EXPECT_FALSE(store_file_for_name(data, "./vossel-settings.json/"));
}

// Records what the app tells the pages.
class RecordedEvents final : public platform::PageEvents {
 public:
  void emit(std::string event, std::string payload_json) override {
    // The lock covers both the append here and the exchange in take, so events emitted from
    // another thread are neither lost nor torn.
    std::lock_guard lock(mutex_);
    events_.push_back(event + " " + payload_json);
  }
  Lines take() {
    std::lock_guard lock(mutex_);
    return std::exchange(events_, {});
  }

 private:
  std::mutex mutex_;
  Lines events_;
};

// An app whose page events are recorded, with one store of a page's own ("prefs.json").
struct AppWithEvents {
  // Members are built in the order they are declared: the app is given references to parts of t
  // and to events, so both must come before it, and file must come before the store opened from
  // it. Destruction runs in reverse, so the app goes first.
  testing::TestApp t;
  RecordedEvents events;
  App app{AppIdentity{testing::kTestBundle},
          platform::Services{t.folders, t.picker, t.main_thread, t.drag, events}};
  const stdfs::path file = t.data_dir() / "prefs.json";
  SettingsStore& store = app.store_for(file);
};

// Whether a value travels with its event is told without writing a long value out whole; the
// answer must still be the one its exact text gives, on both sides of the bound.
TEST(StoreEvents, AValueTravelsExactlyWhenItsEventFitsTheBound) {
  AppWithEvents fixture;
  auto& [t, events, app, file, store] = fixture;
  const json path = file.string();
  // The yardstick for the test: it builds the complete payload and measures it, which is the exact
  // answer the store has to match.
  const auto event_length = [&](const json& value) {
    return json{{"path", path}, {"key", "k"}, {"value", value}}.dump().size();
  };
  const auto string_of = [](std::size_t n) { return json(std::string(n, 'x')); };
  // For n of at least 1 the text takes 2n + 1 characters: n digits, n - 1 commas and two brackets.
  // Lengths grow by two, so the bound may be stepped over without being hit.
  const auto zeros = [](std::size_t n) { return json(std::vector<int>(n, 0)); };
  const auto object_of = [](std::size_t n) {
    json object = json::object();
    for (std::size_t i = 0; i < n; ++i) object["k" + std::to_string(i)] = nullptr;
    return object;
  };
  // A string inside an array beside an empty object, so lengths have to add up across levels: the
  // text takes n + 7 characters.
  const auto nested = [&](std::size_t n) { return json::array({string_of(n), json::object()}); };
  std::vector<json> values = {json::array(), json::object(), nullptr, true, 12345678};
  // Each shape at the lengths around the one where its event stops fitting.
  for (const auto& shape :
       std::vector<std::function<json(std::size_t)>>{string_of, zeros, object_of, nested}) {
    std::size_t first_over = 0;
    while (event_length(shape(first_over)) <= kMaxStoreEventPayload) ++first_over;
    // Five sizes per shape, two that fit and three that do not. The subtraction is unsigned, so
    // first_over must be at least 2 or it would wrap round.
    for (std::size_t n = first_over - 2; n <= first_over + 2; ++n) values.push_back(shape(n));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    store.set("k", values[i]);
    const Lines got = events.take();
    ASSERT_EQ(got.size(), 1u) << i;
    const json event = json::parse(got[0].substr(std::string_view("store:changed ").size()));
    const bool fits = event_length(values[i]) <= kMaxStoreEventPayload;
    EXPECT_EQ(event.contains("value"), fits) << values[i].dump().substr(0, 40) << " " << i;
    EXPECT_EQ(event.contains("tooLarge"), !fits) << i;
    // Starts the next round without the key, so that its set is a real change. The deletion sends
    // an event of its own, which must be taken here or the next round would count two.
    store.remove("k");
    events.take();
  }
}

TEST(StoreEvents, EveryChangeOfAnyStoreReachesThePagesSmallEnoughToTravel) {
  AppWithEvents fixture;
  auto& [t, events, app, file, store] = fixture;
  // Exactly the longest key that is still announced; one character more, as set below, produces no
  // event.
  const std::string long_key(kMaxStoreKey, 'k');

  store.set("theme", "dark");
  store.remove("theme");
  // The value's text alone already exceeds the bound, since the two quotes are added to its
  // characters, so the event must carry tooLarge in place of the value.
  store.set("big", std::string(kMaxStoreEventPayload, 'x'));
  store.set(std::string(kMaxStoreKey + 1, 'k'), 1);  // too long to announce at all
  store.set(long_key, 1);
  ASSERT_TRUE(save_folder(app, "/music"));  // the commands' changes, through their own store

  const json prefs = file.string();
  const json settings = (t.data_dir() / "vossel-settings.json").string();
  // Five events for six changes, in the order they were made; the one with the overlong key is
  // missing. The long key with the value 1 is announced as tooLarge: the key takes up the room,
  // not the value.
  const json expected[] = {
      {{"path", prefs}, {"key", "theme"}, {"value", "dark"}},
      {{"path", prefs}, {"key", "theme"}, {"deleted", true}},
      {{"path", prefs}, {"key", "big"}, {"tooLarge", true}},
      {{"path", prefs}, {"key", long_key}, {"tooLarge", true}},
      {{"path", settings}, {"key", "download_folder"}, {"value", "/music"}},
  };
  const Lines got = events.take();
  ASSERT_EQ(got.size(), std::size(expected));
  for (std::size_t i = 0; i < got.size(); ++i) {
    constexpr std::string_view kEvent = "store:changed ";
    ASSERT_EQ(got[i].substr(0, kEvent.size()), kEvent) << i;
    EXPECT_EQ(json::parse(got[i].substr(kEvent.size())), expected[i]) << i;
    // The key is sent even when the value is left out, so a payload may pass the bound, but by no
    // more than the longest key.
    EXPECT_LE(got[i].size() - kEvent.size(), kMaxStoreEventPayload + kMaxStoreKey) << i;
  }
  // Looking up an open store gives the very same object, and a path that no one has opened gives
  // null.
  EXPECT_EQ(app.existing_store(file), &store);
  EXPECT_EQ(app.existing_store(t.data_dir() / "other.json"), nullptr);
}

}  // namespace
}  // namespace vossel
