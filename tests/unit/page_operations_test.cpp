// The page operations that the command core answers, called as the shell calls them: one reply
// each, the argument texts, the order of store changes, automatic saving and the directories.
#include "registry/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json_scan.h"
#include "commands/app_settings.h"
#include "commands/offline_entries.h"
#include "commands/offline_library.h"
#include "commands/settings_store.h"
#include "support/replies.h"
#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using testing::TestApp;

// "ok <value JSON>" or "err <message>", for comparing replies at a glance.
std::string shown(const Reply& reply) {
  return (reply.ok() ? "ok " : "err ") + reply.body;
}

// start() sends a call and leaves its reply in replies; call() also waits for one reply and takes
// it. Replies carry no mark of their call here, so a test must take those of its start() calls
// before the next call(), or it would be given an older one.
class PageOperationsTest : public ::testing::Test {
 protected:
  void start(std::string name, json args) {
    operations.handle(
        Invocation{std::move(name), ArgsText(args.dump()), window, replies.responder()});
  }
  std::string call(std::string name, json args) {
    start(std::move(name), std::move(args));
    return first_reply();
  }
  // For argument texts that a JSON library could not even build.
  std::string call_text(std::string name, std::string args) {
    operations.handle(
        Invocation{std::move(name), ArgsText(std::move(args)), window, replies.responder()});
    return first_reply();
  }
  std::string first_reply() {
    // An empty result means the wait ended without a reply; front() on it would be undefined, so
    // it becomes a text that matches no expected reply.
    const auto got = replies.take(1);
    return got.empty() ? "no reply" : shown(got.front());
  }

  TestApp t;
  std::shared_ptr<Window> window = std::make_shared<platform::HeadlessWindow>("main");
  // Takes t.app when it is built, so it must be declared after t. The services stay at their
  // defaults, as the store and path operations tested here need no page backend.
  Registry operations{t.app, RegistryServices{}};
  testing::Replies replies;
};

TEST_F(PageOperationsTest, EveryCallIsAnsweredOnceWithItsValueOrItsArgumentText) {
  // The rows build on each other: prefs.json is unknown, then loaded with a at 1, then b is set to
  // null and deleted. store.get wraps its value in an array so that a stored null, [null], differs
  // from a missing key, []. The name ./prefs.json reaches the same store as prefs.json, and a
  // second delete answers false.
  const struct {
    const char* operation;
    // nlohmann turns a braced list into an object when each element is a pair that starts with a
    // string, and into an array otherwise. So {{"a", 1}} is {"a":1}, while {"a", 1} is the array
    // ["a",1] that path.join refuses for its number.
    json args;
    std::string reply;
  } cases[] = {
      {"store.get_store", {{"name", "prefs.json"}}, "ok null"},
      {"store.get",
       {{"name", "prefs.json"}, {"key", "a"}},
       "err The store prefs.json is not loaded; load it first"},
      {"store.load",
       {{"name", "prefs.json"}, {"defaults", {{"a", 1}}}},
       R"(ok {"path":")" + (t.data_dir() / "prefs.json").string() + R"("})"},
      {"store.get_store",
       {{"name", "./prefs.json"}},
       R"(ok {"path":")" + (t.data_dir() / "prefs.json").string() + R"("})"},
      {"store.get", {{"name", "prefs.json"}, {"key", "a"}}, "ok [1]"},
      {"store.get", {{"name", "prefs.json"}, {"key", "b"}}, "ok []"},
      {"store.set", {{"name", "prefs.json"}, {"key", "b"}, {"value", nullptr}}, "ok null"},
      {"store.get", {{"name", "prefs.json"}, {"key", "b"}}, "ok [null]"},
      {"store.has", {{"name", "prefs.json"}, {"key", "b"}}, "ok true"},
      {"store.length", {{"name", "prefs.json"}}, "ok 2"},
      {"store.delete", {{"name", "prefs.json"}, {"key", "b"}}, "ok true"},
      {"store.delete", {{"name", "prefs.json"}, {"key", "b"}}, "ok false"},
      {"store.keys", {{"name", "prefs.json"}}, R"(ok ["a"])"},
      {"store.values", {{"name", "prefs.json"}}, "ok [1]"},
      {"store.entries", {{"name", "prefs.json"}}, R"(ok [["a",1]])"},
      {"store.set", {{"name", "prefs.json"}, {"key", "a"}}, "err missing required key value"},
      {"store.set",
       {{"name", "prefs.json"}, {"key", 5}, {"value", 1}},
       "err key key must be a string"},
      {"store.set", {{"name", 5}}, "err key name must be a string"},
      {"store.keys", json::array({"prefs.json"}), "err the arguments must be an object"},
      {"store.load",
       {{"name", "prefs.json"}, {"defaults", "x"}},
       "err key defaults must be an object"},
      {"store.set",
       {{"name", "prefs.json"}, {"key", "a"}, {"value", 1}, {"autoSave", -1}},
       "err key autoSave must be false or a whole number of milliseconds from 0 to 86400000"},
      {"store.set",
       {{"name", "prefs.json"}, {"key", "a"}, {"value", 1}, {"autoSave", "10"}},
       "err key autoSave must be false or a whole number of milliseconds from 0 to 86400000"},
      {"store.load",
       {{"name", "../prefs.json"}},
       "err The store name must not leave the app's data folder with '..': ../prefs.json"},
      {"store.save", {{"name", "prefs.json"}}, "ok null"},
      {"store.unknown", json::object(), "err Command store.unknown not found"},
      {"path.join", {{"paths", {"a", "../b", "c"}}}, R"(ok "b/c")"},
      {"path.join", {{"paths", {"a", 1}}}, "err key paths must be an array of strings"},
      {"path.resolve", {{"paths", {"/a", "b/.."}}}, R"(ok "/a")"},
      {"path.normalize", {{"path", "a//b/./c/.."}}, R"(ok "a/b")"},
      {"path.dirname", {{"path", "/a/b.wav"}}, R"(ok "/a")"},
      {"path.extname", {{"path", "/a/b.wav"}}, R"(ok ".wav")"},
      {"path.basename", {{"path", "/a/b.wav"}, {"ext", ".wav"}}, R"(ok "b")"},
      {"path.basename", {{"path", "/a/b.wav"}, {"ext", 1}}, "err key ext must be a string"},
      {"path.is_absolute", {{"path", "a"}}, "ok false"},
      {"path.is_absolute", json::object(), "err missing required key path"},
      {"path.resolve_directory",
       {{"directory", "Home"}},
       "err Unknown directory Home; known directories: appData, appConfig, appCache, appLog, "
       "home, download, document, desktop, music, picture, video, public, temp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.operation, c.args), c.reply) << c.operation << " " << c.args.dump();
  }
  // store.save ran after b was deleted, and the refused sets before it changed nothing, so the
  // file holds just a, a default that is saved like a value that was set.
  EXPECT_EQ(json::parse(testing::read_text(t.data_dir() / "prefs.json")), json({{"a", 1}}));
}

TEST_F(PageOperationsTest, ChangesMadeWithoutWaitingApplyInTheOrderTheyWereMade) {
  ASSERT_EQ(call("store.load", {{"name", "order.json"}}).rfind("ok", 0), 0u);
  constexpr int kCalls = 300;
  for (int i = 1; i <= kCalls; ++i) {
    start("store.set", {{"name", "order.json"}, {"key", "last"}, {"value", i}});
  }
  start("store.get", {{"name", "order.json"}, {"key", "last"}});
  // 300 sets and one get make 301 replies. The last to arrive must be the get's, and it reads 300
  // if the sets were applied in order and the get did not run early.
  const auto got = replies.take(kCalls + 1);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(kCalls + 1));
  EXPECT_EQ(shown(got.back()), "ok [" + std::to_string(kCalls) + "]");
}

TEST_F(PageOperationsTest, AGetOrSetWithNothingQueuedIsAnsweredBeforeTheCallReturns) {
  ASSERT_EQ(call("store.load", {{"name", "quick.json"}}).rfind("ok", 0), 0u);
  // The store thread counts its load done only after the load's answer has gone out, so that no
  // call answered at once can overtake that answer; on a loaded machine the count may lag the
  // answer. Until it has caught up a get waits its turn on the store thread, and is taken here.
  bool idle = false;
  for (int attempt = 0; attempt < 100 && !idle; ++attempt) {
    start("store.get", {{"name", "quick.json"}, {"key", "k"}});
    // take(0) hands over what has arrived without waiting, so one reply right after start() means
    // that the get was answered at once.
    idle = replies.take(0).size() == 1;
    if (!idle) {
      // The late reply is waited for and thrown away; left behind, it would be counted as the
      // immediate answer of the next attempt.
      ASSERT_EQ(replies.take(1).size(), 1u);
    }
  }
  ASSERT_TRUE(idle) << "no get was answered at once with nothing queued";
  // Nothing is queued from here on, since each reply is taken before the next call, so the set and
  // the get must both be answered by the time start() returns.
  start("store.set", {{"name", "quick.json"}, {"key", "k"}, {"value", "v"}});
  auto got = replies.take(0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(shown(got.front()), "ok null");
  start("store.get", {{"name", "quick.json"}, {"key", "k"}});
  got = replies.take(0);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(shown(got.front()), R"(ok ["v"])");
  // A refusal of the arguments is the same answer at once as on the store thread.
  EXPECT_EQ(call("store.set", {{"name", "quick.json"}, {"key", 1}, {"value", 1}}),
            "err key key must be a string");
  // A store that is not loaded is told by the store thread, after any load queued before.
  EXPECT_EQ(call("store.get", {{"name", "none.json"}, {"key", "k"}}),
            "err The store none.json is not loaded; load it first");
}

// The store thread is held up on another store's lock, held here, so that calls queue behind a
// call it is running while the lock of the store they change is free: none may be answered
// before the call queued ahead of it.
TEST_F(PageOperationsTest, NoGetOrSetOvertakesACallQueuedBeforeIt) {
  ASSERT_EQ(call("store.load", {{"name", "held.json"}}).rfind("ok", 0), 0u);
  ASSERT_EQ(call("store.load", {{"name", "order.json"}, {"defaults", {{"k", 0}}}}).rfind("ok", 0),
            0u);
  // These are the stores the registry itself loaded, so locking one here holds up the registry's
  // own calls on it.
  SettingsStore* held = t.app.existing_store(t.data_dir() / "held.json");
  SettingsStore* order = t.app.existing_store(t.data_dir() / "order.json");
  ASSERT_NE(held, nullptr);
  ASSERT_NE(order, nullptr);
  std::mutex heard_lock;
  std::vector<std::string> heard;
  // The listener can run on the store thread, so it and the check at the end both take heard_lock.
  // A change without a value is noted as -, which the expected list does not contain.
  order->add_listener([&](const StoreChange& change) {
    std::lock_guard lock(heard_lock);
    heard.push_back(change.value == nullptr ? "-" : change.value->dump());
  });

  std::promise<void> locked;
  std::promise<void> release;
  std::thread holder([&] {
    // read() runs this callback with the store's lock held, so blocking in it keeps held.json
    // locked until release is set.
    held->read("x", [&](const json*) {
      locked.set_value();
      release.get_future().wait();
      return 0;
    });
  });
  // Without this wait the set below could run before the lock is taken, and the store thread would
  // not be held up at all.
  locked.get_future().wait();
  // This set blocks the store thread. The six calls after it concern order.json, whose lock is
  // free, so a shortcut that looked at that lock alone would answer them too early.
  start("store.set", {{"name", "held.json"}, {"key", "x"}, {"value", 1}});
  start("store.set", {{"name", "order.json"}, {"key", "k"}, {"value", 1}});
  start("store.get", {{"name", "order.json"}, {"key", "k"}});
  start("store.set", {{"name", "order.json"}, {"key", "k"}, {"value", 2}, {"autoSave", 0}});
  start("store.get", {{"name", "order.json"}, {"key", "k"}});
  start("store.save", {{"name", "order.json"}});
  start("store.set", {{"name", "order.json"}, {"key", "k"}, {"value", 3}});
  // Counted while the lock is still held, but checked after the join: the thread has to be
  // released and joined first, as destroying a joinable std::thread ends the program.
  const std::size_t answered_while_held = replies.take(0).size();
  release.set_value();
  holder.join();
  EXPECT_EQ(answered_while_held, 0u);

  std::vector<std::string> got;
  // Seven calls were started, so seven replies come, in the order of the calls: the two gets read
  // 1 and 2, each the value of the set just ahead of it.
  for (const Reply& reply : replies.take(7)) got.push_back(shown(reply));
  EXPECT_EQ(got, (std::vector<std::string>{"ok null", "ok null", "ok [1]", "ok null", "ok [2]",
                                           "ok null", "ok null"}));
  EXPECT_EQ(call("store.get", {{"name", "order.json"}, {"key", "k"}}), "ok [3]");
  EXPECT_EQ(call("store.get", {{"name", "held.json"}, {"key", "x"}}), "ok [1]");
  {
    std::lock_guard lock(heard_lock);
    EXPECT_EQ(heard, (std::vector<std::string>{"1", "2", "3"}));
  }
  // The save queued after the change of 2 wrote it, and the change of 3 after it stays unsaved.
  EXPECT_EQ(json::parse(testing::read_text(t.data_dir() / "order.json")), json({{"k", 2}}));
}

// A set answered at once hands its automatic save to the store thread, where a save queued
// after it still finds the save due.
TEST_F(PageOperationsTest, AChangeAnsweredAtOnceIsSavedAutomaticallyAndOnlyOnce) {
  const stdfs::path file = t.data_dir() / "soon.json";
  ASSERT_EQ(call("store.load", {{"name", "soon.json"}}).rfind("ok", 0), 0u);
  start("store.set", {{"name", "soon.json"}, {"key", "n"}, {"value", 1}, {"autoSave", 0}});
  ASSERT_EQ(replies.take(0).size(), 1u);
  // The reply can go out before the file is written, as the save runs on the store thread; the
  // test therefore polls, for at most 20 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!stdfs::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(stdfs::exists(file));
  EXPECT_EQ(json::parse(testing::read_text(file)), json({{"n", 1}}));
}

TEST_F(PageOperationsTest, PagesClearingTheSettingsFileKeepTheAppsOwnKeys) {
  ASSERT_TRUE(save_folder(t.app, "/music"));
  ASSERT_EQ(call("store.load", {{"name", "vossel-settings.json"}}).rfind("ok", 0), 0u);
  EXPECT_EQ(call("store.set", {{"name", "vossel-settings.json"},
                               {"key", "offline_library"},
                               {"value", json::array()}}),
            "ok null");
  EXPECT_EQ(call("store.set", {{"name", "vossel-settings.json"}, {"key", "theme"}, {"value", 1}}),
            "ok null");
  EXPECT_EQ(call("store.clear", {{"name", "vossel-settings.json"}}), "ok null");
  EXPECT_EQ(call("store.keys", {{"name", "vossel-settings.json"}}),
            R"(ok ["download_folder","offline_library"])");
  // The defaults try to replace a kept key: theme becomes 2, but download_folder stays /music and
  // does not become /x.
  EXPECT_EQ(call("store.reset", {{"name", "vossel-settings.json"},
                                 {"defaults", {{"theme", 2}, {"download_folder", "/x"}}}}),
            "ok null");
  EXPECT_EQ(call("store.entries", {{"name", "vossel-settings.json"}}),
            R"(ok [["download_folder","/music"],["offline_library",[]],["theme",2]])");
  // Deleting one by name is the page's explicit choice, and the commands see it at once.
  EXPECT_EQ(call("store.delete", {{"name", "vossel-settings.json"}, {"key", "download_folder"}}),
            "ok true");
  // Two layers are checked: the result says that the setting could be read, the optional inside it
  // that no folder is stored any more.
  auto saved = read_saved_folder(t.app);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->has_value());

  // Another store's clear keeps nothing.
  ASSERT_EQ(call("store.load", {{"name", "other.json"}, {"defaults", {{"download_folder", 1}}}})
                .rfind("ok", 0),
            0u);
  // download_folder is a kept name in the settings file, so an empty store here shows that the
  // rule goes by the store and not by the key alone.
  EXPECT_EQ(call("store.clear", {{"name", "other.json"}}), "ok null");
  EXPECT_EQ(call("store.length", {{"name", "other.json"}}), "ok 0");
}

// `levels` arrays inside one another, as JSON text.
std::string arrays(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

std::string set_args(std::string_view store, std::string_view key, const std::string& value) {
  // The parts are pasted in without escaping, so store and key must hold no quotes or backslashes,
  // and value must already be JSON text.
  return R"({"name":")" + std::string(store) + R"(","key":")" + std::string(key) + R"(","value":)" +
         value + "}";
}

// Every road a stored value takes (copy, compare, reply, save, reload, read back at the next
// start) at the deepest nesting a page may send, which under the sanitizers also shows that no
// recursion on those roads comes near the end of a stack; and anything deeper refused.
TEST_F(PageOperationsTest, ValuesAtTheNestingLimitTakeEveryRoadAndDeeperOnesAreRefused) {
  // The arguments object is itself one level, so a value in it may use one less than the limit: 1
  // + 511 makes the 512 named in the refusals below.
  const std::string at_limit = arrays(json_scan::kMaxNesting - 1);
  const std::string too_deep = "err key value must not nest arrays and objects more than " +
                               std::to_string(json_scan::kMaxNesting - 1) + " deep";
  ASSERT_EQ(call("store.load", {{"name", "deep.json"}}).rfind("ok", 0), 0u);
  EXPECT_EQ(call_text("store.set", set_args("deep.json", "v", at_limit)), "ok null");
  EXPECT_EQ(call_text("store.set", set_args("deep.json", "v", at_limit)), "ok null");  // compared
  // The reply wraps the value once more here and twice in store.entries, which makes 513 levels:
  // the limit is on what a page sends, and replies must still go out beyond it.
  EXPECT_EQ(call("store.get", {{"name", "deep.json"}, {"key", "v"}}), "ok [" + at_limit + "]");
  EXPECT_EQ(call("store.entries", {{"name", "deep.json"}}), R"(ok [["v",)" + at_limit + "]]");
  EXPECT_EQ(call("store.save", {{"name", "deep.json"}}), "ok null");
  EXPECT_EQ(call("store.reload", {{"name", "deep.json"}}), "ok null");
  EXPECT_EQ(call("store.values", {{"name", "deep.json"}}), "ok [" + at_limit + "]");
  // A second SettingsStore on the same path has nothing in memory from the first, so this value
  // comes from the file.
  EXPECT_EQ(SettingsStore(t.data_dir() / "deep.json").get("v"), json::parse(at_limit));

  EXPECT_EQ(call_text("store.set", set_args("deep.json", "v", arrays(json_scan::kMaxNesting))),
            too_deep);
  EXPECT_EQ(call_text("store.set", set_args("deep.json", "v", arrays(100'000))), too_deep);
  // The defaults object is one level of its own, so the 511 arrays in it make 512.
  EXPECT_EQ(call_text("store.load", R"({"name":"deep.json","defaults":{"d":)" + at_limit + "}}"),
            "err key defaults must not nest arrays and objects more than 511 deep");
  // These arguments are not an object either, yet the answer is about nesting, so the depth is
  // checked first.
  EXPECT_EQ(call_text("path.join", arrays(1'000'000)),
            "err the arguments must not nest arrays and objects more than 512 deep");
  EXPECT_EQ(call("store.get", {{"name", "deep.json"}, {"key", "v"}}), "ok [" + at_limit + "]");
}

OfflineDownloadEntry offline_entry(std::string asset_id, std::string filename) {
  OfflineDownloadEntry made;
  made.asset_id = std::move(asset_id);
  made.title = "A title";
  made.filename = std::move(filename);
  made.downloaded_at = "2024-05-01T10:00:00Z";
  return made;
}

std::vector<std::string> stored_asset_ids(App& app) {
  std::vector<std::string> ids;
  auto entries = read_offline_entries(app);
  // A failed read becomes a list with the error in it, so it cannot pass for an empty library, and
  // the message shows in the failed comparison.
  if (!entries) return {"failed: " + entries.error()};
  for (const auto& e : *entries) ids.push_back(e.asset_id);
  return ids;
}

TEST_F(PageOperationsTest, APageCannotPutInTheSettingsFileWhatWouldEmptyTheLibraryAtTheNextStart) {
  const json settings = {{"name", kSettingsFileName}};
  ASSERT_TRUE(register_offline_download(t.app, offline_entry("a1", "kick.wav")));
  ASSERT_EQ(call("store.load", settings).rfind("ok", 0), 0u);
  for (const std::size_t levels : {std::size_t{600}, json_scan::kMaxNesting}) {
    EXPECT_EQ(call_text("store.set", set_args(kSettingsFileName, "deep", arrays(levels)))
                  .rfind("err key value must not nest", 0),
              0u)
        << levels;
  }
  const std::string at_limit = arrays(json_scan::kMaxNesting - 1);
  EXPECT_EQ(call_text("store.set", set_args(kSettingsFileName, "edge", at_limit)), "ok null");
  // The library is written again with the deepest allowed value already in the store, so that
  // value must not get in the way of the command's own save.
  ASSERT_TRUE(register_offline_download(t.app, offline_entry("a2", "snare.wav")));

  // A second app on the same home folder reads the settings file anew, as after a restart.
  TestApp restarted(t.home.string());
  EXPECT_EQ(stored_asset_ids(restarted.app), (std::vector<std::string>{"a1", "a2"}));
  auto store = open_settings(restarted.app);
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->get("edge"), json::parse(at_limit));
  EXPECT_FALSE((*store)->has("deep"));
}

TEST_F(PageOperationsTest, AByteThatIsNotUtf8InAStoreFileCostsOnlyThatCharacter) {
  // E9 announces a three-byte UTF-8 sequence, but a space follows, so the byte is invalid. The C++
  // escape ends there too, as a space is no hex digit.
  testing::write_file(t.data_dir() / "prefs.json", "{\"title\": \"Caf\xE9 Loop\", \"volume\": 3}");
  ASSERT_EQ(call("store.load", {{"name", "prefs.json"}}).rfind("ok", 0), 0u);
  // EF BF BD is U+FFFD, the replacement character: it takes the place of the one bad byte, and the
  // rest of the title and the volume are kept.
  EXPECT_EQ(call("store.entries", {{"name", "prefs.json"}}),
            "ok [[\"title\",\"Caf\xEF\xBF\xBD Loop\"],[\"volume\",3]]");
}

TEST_F(PageOperationsTest, AutomaticSavingWaitsForTheLastChangeAndIsMadeAtOnceWhenTheAppEnds) {
  const stdfs::path file = t.data_dir() / "auto.json";
  const json store = {{"name", "auto.json"}};
  ASSERT_EQ(call("store.load", store).rfind("ok", 0), 0u);
  // A debounce far longer than the calls take: nothing is written while changes keep coming.
  for (int i = 1; i <= 3; ++i) {
    // Each change starts the 1500 milliseconds again, so the three calls lead to a single wait
    // that ends after the last.
    EXPECT_EQ(
        call("store.set", {{"name", "auto.json"}, {"key", "n"}, {"value", i}, {"autoSave", 1500}}),
        "ok null");
  }
  EXPECT_FALSE(stdfs::exists(file));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!stdfs::exists(file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(stdfs::exists(file));
  EXPECT_EQ(json::parse(testing::read_text(file)), json({{"n", 3}}));

  // A save by hand writes at once and cancels the automatic save that was due: a change made
  // after it without automatic saving stays unsaved, as a save would write the whole store.
  EXPECT_EQ(
      call("store.set", {{"name", "auto.json"}, {"key", "n"}, {"value", 4}, {"autoSave", 1000}}),
      "ok null");
  EXPECT_EQ(call("store.save", store), "ok null");
  EXPECT_EQ(json::parse(testing::read_text(file)), json({{"n", 4}}));
  EXPECT_EQ(call("store.set",
                 {{"name", "auto.json"}, {"key", "later"}, {"value", true}, {"autoSave", false}}),
            "ok null");
  // Twice the 1000 milliseconds of the cancelled save: had it survived, it would have written the
  // store by now, with later in it.
  std::this_thread::sleep_for(std::chrono::milliseconds(2000));
  EXPECT_EQ(json::parse(testing::read_text(file)), json({{"n", 4}}));

  // When the app ends, a save still due a day later is made at once.
  EXPECT_EQ(call("store.set",
                 {{"name", "auto.json"}, {"key", "n"}, {"value", 5}, {"autoSave", 86400000}}),
            "ok null");
  EXPECT_EQ(json::parse(testing::read_text(file)), json({{"n", 4}}));
  // Called directly in place of the app's end, and the file must be written when it returns. It
  // saves the whole store, so later goes in too although its own set asked for no saving.
  operations.save_pending();
  EXPECT_EQ(json::parse(testing::read_text(file)), json({{"n", 5}, {"later", true}}));
}

TEST(PageDirectories, EveryDirectoryComesFromTheStandardFoldersTheCommandsUse) {
  testing::TempDir root;
  const stdfs::path home = root.path() / "home";
  // Sits in conf because xdg_config_home is set to that folder below. $HOME is replaced by the
  // home of the environment, so download becomes home/Dl, while the absolute /srv/audio is taken
  // as it is.
  testing::write_file(home / "conf/user-dirs.dirs",
                      "XDG_DOWNLOAD_DIR=\"$HOME/Dl\"\nXDG_MUSIC_DIR=\"/srv/audio\"\n"
                      "XDG_PICTURES_DIR=\"$HOME/Pics\"\nXDG_VIDEOS_DIR=\"$HOME/Films\"\n");
  platform::XdgEnvironment environment;
  environment.home = home.string();
  environment.xdg_config_home = (home / "conf").string();
  // The XDG rules accept absolute paths alone, so this one is passed over and appCache falls back
  // to .cache under the home.
  environment.xdg_cache_home = "relative/is/ignored";
  environment.xdg_state_home = (home / "state").string();
  environment.tmpdir = (root.path() / "tmp").string();
  platform::XdgFolders folders(environment);
  platform::HeadlessFolderPicker picker;
  platform::HeadlessMainThread main_thread;
  platform::HeadlessDrag drag;
  App app(AppIdentity{"org.example.app"}, platform::Services{folders, picker, main_thread, drag});
  Registry operations(app, RegistryServices{});
  // Folders that the file does not name, here Documents, Desktop and Public, get their usual name
  // under the home; appData likewise falls back to .local/share, as no data home is set.
  const struct {
    const char* directory;
    stdfs::path expected;
  } cases[] = {
      {"appData", home / ".local/share/org.example.app"},
      {"appConfig", home / "conf/org.example.app"},
      {"appCache", home / ".cache/org.example.app"},
      {"appLog", home / "state/org.example.app/logs"},
      {"home", home},
      {"download", home / "Dl"},
      {"document", home / "Documents"},
      {"desktop", home / "Desktop"},
      {"music", "/srv/audio"},
      {"picture", home / "Pics"},
      {"video", home / "Films"},
      {"public", home / "Public"},
      {"temp", root.path() / "tmp"},
  };
  for (const auto& c : cases) {
    testing::Replies replies;
    operations.handle(
        Invocation{"path.resolve_directory", ArgsText(json({{"directory", c.directory}}).dump()),
                   std::make_shared<platform::HeadlessWindow>("main"), replies.responder()});
    const auto got = replies.take(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(shown(got.front()), "ok " + json(c.expected.string()).dump()) << c.directory;
  }
  // The commands' data folder is the page's app data folder.
  ASSERT_TRUE(app.data_dir());
  EXPECT_EQ(*app.data_dir(), home / ".local/share/org.example.app");
}

TEST(PageDirectories, WithoutAHomeOnlyTheTemporaryFolderIsKnown) {
  // Nothing is set, not even a home, so folders below the home cannot be worked out; the temporary
  // folder needs no home and falls back to /tmp.
  platform::XdgFolders folders{platform::XdgEnvironment{}};
  platform::HeadlessFolderPicker picker;
  platform::HeadlessMainThread main_thread;
  platform::HeadlessDrag drag;
  App app(AppIdentity{"org.example.app"}, platform::Services{folders, picker, main_thread, drag});
  Registry operations(app, RegistryServices{});
  for (const char* directory : {"appData", "appLog", "home", "download", "temp"}) {
    testing::Replies replies;
    operations.handle(
        Invocation{"path.resolve_directory", ArgsText(json({{"directory", directory}}).dump()),
                   std::make_shared<platform::HeadlessWindow>("main"), replies.responder()});
    const auto got = replies.take(1);
    ASSERT_EQ(got.size(), 1u);
    // These directory names are known ones, so the refusal speaks of an unknown path and not of an
    // unknown directory, as it does for Home with a capital letter.
    EXPECT_EQ(shown(got.front()),
              std::string(directory) == "temp" ? R"(ok "/tmp")" : "err unknown path")
        << directory;
  }
}

}  // namespace
}  // namespace vossel
