/*
 * Checks how settings are loaded, kept in memory and saved, and how the download folder commands
 * rest on them. Most tests lay a file in a temporary home, call a command through a new app, and
 * then compare both the answer and the file on disk. Order matters throughout, because an app
 * reads its settings file once: a file must be in place before the first read, and later edits by
 * hand go unseen. The helpers turn values and errors into plain text, so that whole outcomes can
 * be compared, even between threads.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "base/file_system.h"
#include "commands/app_settings.h"
#include "commands/download_folder.h"
#include "commands/offline_entries.h"
#include "commands/settings_store.h"
#include "support/file_size_limit.h"
#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using testing::FileSizeLimit;
using testing::names_in;
using testing::read_text;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

// Folds three outcomes into one text: an error gets a prefix, a missing folder becomes "(none)",
// and anything else is returned as stored. A saved empty string thus stays distinct from no saved
// folder.
std::string saved_folder_text(App& app) {
  auto saved = read_saved_folder(app);
  if (!saved) return "error: " + saved.error();
  return saved->value_or("(none)");
}

TEST(SettingsStore, FirstSaveCreatesTheFolderAndAFileWithOneKey) {
  TestApp t;
  // Reading alone must leave the disk as it was; the data folder appears only with the save.
  EXPECT_EQ(saved_folder_text(t.app), "(none)");
  EXPECT_FALSE(stdfs::exists(t.data_dir()));

  ASSERT_TRUE(save_folder(t.app, "/music/samples"));
  EXPECT_EQ(t.read_settings(), nlohmann::json({{"download_folder", "/music/samples"}}));
  // Pretty-printed with two spaces, and no temporary file left beside it.
  EXPECT_EQ(read_text(t.settings_file()), "{\n  \"download_folder\": \"/music/samples\"\n}");
  EXPECT_EQ(names_in(t.data_dir()), std::vector<std::string>{"vossel-settings.json"});
}

TEST(SettingsStore, SavedFolderIsReadOnlyWhenItIsAString) {
  // The rows fall into three groups: strings, returned unchanged even when blank; values of
  // another type or no value; and files that are not a JSON object. The last two groups both read
  // as no saved folder, without an error.
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
  } const cases[] = {
      {"string", R"({"download_folder": "/music/samples"})", "/music/samples"},
      {"three spaces kept", R"({"download_folder": "   "})", "   "},
      {"empty string kept", R"({"download_folder": ""})", ""},
      {"padding kept", R"({"download_folder": " /music/samples "})", " /music/samples "},
      {"number", R"({"download_folder": 42})", "(none)"},
      {"null", R"({"download_folder": null})", "(none)"},
      {"array", R"({"download_folder": ["/music"]})", "(none)"},
      {"absent", R"({"offline_library": []})", "(none)"},
      {"not JSON", "download_folder=/music", "(none)"},
      {"top level is an array", R"([{"download_folder": "/music"}])", "(none)"},
      {"truncated object", R"({"download_folder": "/music")", "(none)"},
      {"empty file", "", "(none)"},
  };
  for (const auto& c : cases) {
    // Each row needs an app of its own, since an app that has read its settings would not look at
    // the next row's file.
    TestApp t;
    t.write_settings(c.file);
    EXPECT_EQ(saved_folder_text(t.app), c.expected) << c.name;
  }
}

TEST(SettingsStore, DamagedFileIsReplacedAtTheNextSave) {
  using namespace std::string_literals;
  // A NUL ends the text for some JSON readers; a file that holds one is not JSON, whatever
  // stands before it.
  for (const std::string& damaged : {"not json at all {"s, R"(["/music"])"s,
                                     R"({"download_folder": "/old"})"s + '\0' + "junk"}) {
    // In the third text a complete object comes before the NUL. A reader that stopped there would
    // find "/old", so "(none)" shows that the whole file was judged.
    TestApp t;
    t.write_settings(damaged);
    EXPECT_EQ(saved_folder_text(t.app), "(none)") << damaged;
    ASSERT_TRUE(save_folder(t.app, "/music"));
    // Equality with a one-key object shows that nothing of the damaged file is carried over.
    EXPECT_EQ(t.read_settings(), nlohmann::json({{"download_folder", "/music"}})) << damaged;
  }
}

TEST(SettingsStore, SaveKeepsUnknownKeys) {
  TestApp t;
  t.write_settings(
      R"({"theme": {"dark": true}, "offline_library": [{"asset_id": "a"}], "download_folder": 7})");
  // The saved folder was the number 7, so the save also has to replace a value of the wrong type
  // while the other two keys survive.
  ASSERT_TRUE(save_folder(t.app, "/new"));
  EXPECT_EQ(t.read_settings(), nlohmann::json::parse(R"({"theme": {"dark": true},
      "offline_library": [{"asset_id": "a"}], "download_folder": "/new"})"));
}

TEST(SettingsStore, FileIsReadOncePerRun) {
  TestApp t;
  t.write_settings(R"({"download_folder": "/first"})");
  EXPECT_EQ(saved_folder_text(t.app), "/first");

  // Edits the file behind the app's back, after it has been read.
  t.write_settings(R"({"download_folder": "/edited", "added_by_hand": 1})");
  EXPECT_EQ(saved_folder_text(t.app), "/first");
  ASSERT_TRUE(save_folder(t.app, "/second"));
  // The save writes what is in memory, so the hand-made edit is lost, including the key
  // added_by_hand.
  EXPECT_EQ(t.read_settings(), nlohmann::json({{"download_folder", "/second"}}));
}

// A settings file large enough that reading it takes a while, so that calls made right after
// the early load starts meet it still running.
std::string large_settings(const std::string& folder) {
  nlohmann::json library = nlohmann::json::array();
  // Each entry has ten fields, with nulls and text outside ASCII among them, so the comparison
  // covers more than one kind of value.
  for (int i = 0; i < 20'000; ++i) {
    const std::string id = std::to_string(i);
    library.push_back({{"asset_id", "a" + id},
                       {"title", "T\u00e9 " + id},
                       {"filename", "s" + id + ".wav"},
                       {"genre", nullptr},
                       {"instrument", "Drums"},
                       {"bpm", i % 200},
                       {"musical_key", nullptr},
                       {"sample_type", "loop"},
                       {"duration_ms", i},
                       {"downloaded_at", "2024-01-01T00:00:" + id}});
  }
  // "kept" is a key that the folder and library readers do not ask for. It shows up only in the
  // dump of all entries.
  return nlohmann::json{{"download_folder", folder}, {"offline_library", library}, {"kept", 7}}
      .dump(2);
}

// What the commands that read the settings answer, as one text to compare.
std::string everything_read(App& app) {
  // Stops at the first failure after the folder and adds its error text, so a damaged library is
  // compared by its message as well.
  std::string read = saved_folder_text(app) + "\n";
  const auto entries = read_offline_entries(app);
  if (!entries) return read + "error: " + entries.error();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& entry : *entries) list.push_back(to_json(entry));
  auto store = open_settings(app);
  if (!store) return read + "error: " + store.error();
  // The raw entries come last and reveal differences in keys that the two readers above pass over.
  return read + list.dump() + "\n" + (*store)->entries().dump();
}

TEST(SettingsStore, LoadedEarlyAnswersAsLoadedOnFirstUseAndReadsTheFileOnce) {
  const struct {
    const char* name;
    // Prepares the files of a case, before any app has read its settings.
    std::function<void(const TestApp&)> lay;
  } cases[] = {
      {"a large library",
       [](const TestApp& t) { t.write_settings(large_settings(t.default_folder().string())); }},
      {"no file", [](const TestApp&) {}},
      {"text that is not JSON",
       [](const TestApp& t) { t.write_settings("{\"download_folder\":"); }},
      {"an array", [](const TestApp& t) { t.write_settings(R"(["/music"])"); }},
      {"a damaged library",
       [](const TestApp& t) { t.write_settings(R"({"offline_library": {"a": 1}})"); }},
      {"a folder in the file's place",
       [](const TestApp& t) { stdfs::create_directories(t.settings_file()); }},
  };
  for (const auto& c : cases) {
    TestApp on_demand;
    c.lay(on_demand);
    // The answer of an app that loads at first use is the standard the early load is measured
    // against, whatever that answer is, errors included.
    const std::string expected = everything_read(on_demand.app);

    // Takes over the same home, so paths and files agree, but it is a separate app that has read
    // nothing yet. The reads above saved nothing, so the files are still as laid.
    TestApp early(on_demand.home.string());
    // Has to come before the callers, or one of them would cause the load itself.
    start_loading_settings(early.app);
    // Several callers at once, as the pages' first commands come: each waits for the one load.
    std::vector<std::future<std::string>> callers;
    for (int i = 0; i < 4; ++i) {
      // The async policy forces real threads. Without it, the calls could be put off until get()
      // and run one after the other.
      callers.push_back(std::async(std::launch::async, [&] { return everything_read(early.app); }));
    }
    for (auto& caller : callers) EXPECT_EQ(caller.get(), expected) << c.name;
    EXPECT_EQ(everything_read(early.app), expected) << c.name;

    // The file was read once, at the early load: an edit made since is not seen.
    if (stdfs::is_regular_file(early.settings_file())) {
      // Cases without a regular file, such as the missing file and the folder, are left out, since
      // there is no file to edit.
      early.write_settings(R"({"download_folder": "/edited"})");
      EXPECT_EQ(everything_read(early.app), expected) << c.name;
    }
  }
}

// An empty environment offers no home and so no data folder. The early load has nobody to report
// that to, so each command must still meet the failure itself.
TEST(SettingsStore, EarlyLoadWithoutADataFolderLeavesTheCommandsTheirOwnFailure) {
  platform::XdgFolders folders{platform::XdgEnvironment{}};
  platform::HeadlessFolderPicker picker;
  platform::HeadlessMainThread main_thread;
  platform::HeadlessDrag drag;
  // The services are declared before the app, so they are destroyed after it.
  App app(AppIdentity{testing::kTestBundle},
          platform::Services{folders, picker, main_thread, drag});
  start_loading_settings(app);
  EXPECT_EQ(saved_folder_text(app), "error: unknown path");
  EXPECT_EQ(read_offline_entries(app).error(), "unknown path");
}

TEST(SettingsStore, AnotherFilesStoreIsMadeBesideTheEarlyLoad) {
  TestApp t;
  // The size makes it likely that the load is still running when the other store is asked for.
  t.write_settings(large_settings("/music"));
  write_file(t.data_dir() / "other.json", R"({"volume": 3})");
  t.app.start_loading_store(t.settings_file());
  SettingsStore& other = t.app.store_for(t.data_dir() / "other.json");
  EXPECT_EQ(other.get("volume"), nlohmann::json(3));
  // Compares addresses: the lookup must give the very store made above and not a second one with
  // equal contents.
  EXPECT_EQ(t.app.existing_store(t.data_dir() / "other.json"), &other);
  // The settings' store is the one the load made, whichever thread made it, and every later
  // open and lookup gives that same store.
  const auto settings = open_settings(t.app);
  ASSERT_TRUE(settings.ok()) << settings.error();
  EXPECT_EQ((*settings)->get("download_folder"), nlohmann::json("/music"));
  EXPECT_EQ(t.app.existing_store(t.settings_file()), *settings);
  // The two files must not end up sharing one store.
  EXPECT_NE(&other, *settings);
}

TEST(SettingsStore, FailedSaveReportsTheSystemTextAndKeepsTheValue) {
  struct Case {
    const char* name;
    // Puts an obstacle in place before the app first touches its settings.
    void (*break_it)(const TestApp&);
    // The errno whose text the failed save has to report.
    int expected_error;
  } const cases[] = {
      {"settings path is a folder",
       [](const TestApp& t) { stdfs::create_directories(t.settings_file()); }, EISDIR},
      {"data folder is a file", [](const TestApp& t) { write_file(t.data_dir(), "in the way"); },
       ENOTDIR},
  };
  for (const auto& c : cases) {
    TestApp t;
    c.break_it(t);
    auto saved = save_folder(t.app, "/music/new");
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error(), store_error(c.expected_error)) << c.name;
    // The new folder stays in memory although it never reached the disk, so the user's choice
    // holds for the rest of the run.
    EXPECT_EQ(saved_folder_text(t.app), "/music/new") << c.name;
    auto folder = get_download_folder(t.app);
    ASSERT_TRUE(folder) << c.name;
    EXPECT_EQ(*folder, "/music/new") << c.name;
    // The search starts one level above the data folder, because in the second case the data
    // folder is itself a file and could not be listed.
    const stdfs::path parent = t.data_dir().parent_path();
    for (const auto& entry : stdfs::recursive_directory_iterator(parent)) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    }
  }
}

TEST(SettingsStore, SaveFailingHalfwayKeepsTheOldFileAndRemovesItsTemporary) {
  TestApp t;
  ASSERT_TRUE(save_folder(t.app, "/music/old"));
  const std::string old_text = read_text(t.settings_file());

  // A folder text far longer than the file size limit lets the save start writing and then fail.
  const std::string long_folder = "/music/" + std::string(64 * 1024, 'x');
  // Lives outside the block so that it can be checked after the limit is lifted. Its first text
  // differs from the expected error, so a save that never ran would be noticed.
  Result<void> saved = fail("not run");
  {
    // The folder text has 65536 characters after its prefix, sixteen times these 4096 bytes, so
    // the write cannot fit. The limit is confined to this block so that later file work is not
    // affected.
    const FileSizeLimit limit(4096);
    saved = save_folder(t.app, long_folder);
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), store_error(EFBIG));
  const std::string text = read_text(t.settings_file());
  // Byte for byte the old file: the partial text must never have gone into it.
  EXPECT_EQ(text, old_text);
  // With exceptions off, a broken file gives a discarded value, which fails the comparison instead
  // of ending the test with a throw.
  EXPECT_EQ(nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false),
            nlohmann::json({{"download_folder", "/music/old"}}));
  EXPECT_EQ(names_in(t.data_dir()), std::vector<std::string>{"vossel-settings.json"});
}

TEST(SettingsStore, SaveKeepsTheFileModeAndALinkToTheFile) {
  {
    TestApp t;
    t.write_settings("{}");
    // Differs from the usual mode of a new file, so a save that replaced the file without carrying
    // the mode over would be seen.
    ASSERT_EQ(::chmod(t.settings_file().c_str(), 0600), 0);
    ASSERT_TRUE(save_folder(t.app, "/music"));
    struct stat status {};
    ASSERT_EQ(::stat(t.settings_file().c_str(), &status), 0);
    // The mask drops the file type and leaves the permission bits.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(t.read_settings(), nlohmann::json({{"download_folder", "/music"}}));
  }
  {
    // Settings kept elsewhere, for example with the user's other configuration files.
    TestApp t;
    // Already holds a key, so the check below can tell a save that updated this file from one that
    // started afresh.
    const stdfs::path real = t.home / "dotfiles/vossel.json";
    write_file(real, R"({"theme": "dark"})");
    stdfs::create_directories(t.data_dir());
    // A relative target is resolved from the link's own folder. The data folder lies three levels
    // below the home, hence the three steps up.
    stdfs::create_symlink("../../../dotfiles/vossel.json", t.settings_file());
    ASSERT_TRUE(save_folder(t.app, "/music"));
    // A save that renamed a new file over the settings path would have replaced the link and left
    // the real file old.
    EXPECT_TRUE(stdfs::is_symlink(t.settings_file()));
    EXPECT_EQ(nlohmann::json::parse(read_text(real)),
              nlohmann::json({{"theme", "dark"}, {"download_folder", "/music"}}));
    // No temporary may be left beside the link's target either.
    EXPECT_EQ(names_in(real.parent_path()), std::vector<std::string>{"vossel.json"});
  }
}

TEST(SettingsStore, WritableFileInAFolderThatRefusesNewFilesIsStillSaved) {
  TestApp t;
  t.write_settings(R"({"theme": "dark"})");
  // Mode 0555 takes away the right to add names to the folder, so no temporary can be made there.
  // The file inside keeps its own mode and can still be written.
  ASSERT_EQ(::chmod(t.data_dir().c_str(), 0555), 0);
  Result<void> saved = fail("not run");
  {
    // Root normally passes permission checks, and then the mode above would stop nothing. The
    // effect is limited to this thread, so the save has to run here as well.
    const testing::PermissionChecksOnThisThread checked;
    // Proves the setup: if the folder still took new files, the save could succeed in the ordinary
    // way and the test would show nothing.
    ASSERT_LT(::open((t.data_dir() / "probe").c_str(), O_WRONLY | O_CREAT, 0644), 0)
        << "the folder still takes new files on this thread";
    saved = save_folder(t.app, "/music");
  }
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(t.read_settings(), nlohmann::json({{"theme", "dark"}, {"download_folder", "/music"}}));
  EXPECT_EQ(names_in(t.data_dir()), std::vector<std::string>{"vossel-settings.json"});
}

TEST(SettingsStore, FirstUseRemovesTemporariesThatEndedRunsLeft) {
  TestApp t;
  t.write_settings(R"({"download_folder": "/music"})");
  // A temporary's name holds the process id of the run that made it. This one names a process that
  // has ended, so nobody will finish the file.
  const std::string stale =
      ".vossel-settings.json." + std::to_string(testing::ended_process_id()) + ".4.part";
  // Carries the id of this living process, so it could belong to a save under way and must stay.
  const std::string in_progress = ".vossel-settings.json." + std::to_string(::getpid()) + ".9.part";
  write_file(t.data_dir() / stale, "{\"download_f");
  write_file(t.data_dir() / in_progress, "{");
  // The first read is what sets off the clean-up; no save is needed.
  EXPECT_EQ(saved_folder_text(t.app), "/music");
  EXPECT_EQ(names_in(t.data_dir()),
            (std::vector<std::string>{in_progress, "vossel-settings.json"}));
}

// A settings file of `depth` nested containers: the top-level object holds the saved folder and a
// chain of arrays under "deep".
std::string nested_settings(std::size_t depth) {
  // The top-level object counts as one level, hence depth - 1 arrays: nested_settings(512) has 511
  // opening brackets inside the object.
  return R"({"download_folder": "/music", "deep": )" + std::string(depth - 1, '[') +
         std::string(depth - 1, ']') + "}";
}

TEST(SettingsStore, FileNestedDeeperThanTheLimitIsReadLikeAFileThatIsNotJson) {
  // 512 and 513 fix the limit from both sides. In the last row the 1000 brackets stand in a string
  // after an escaped quote, so a count that took that quote for the string's end would wrongly
  // refuse the file.
  struct Case {
    const char* name;
    std::string file;
    bool accepted;
  } const cases[] = {
      {"at the limit", nested_settings(512), true},
      {"one level more", nested_settings(513), false},
      {"far deeper", nested_settings(20000), false},
      {"brackets and escaped quotes inside strings do not count",
       R"({"download_folder": "/music", "deep": "\")" + std::string(1000, '[') + R"("})", true},
  };
  for (const auto& c : cases) {
    TestApp t;
    t.write_settings(c.file);
    EXPECT_EQ(saved_folder_text(t.app), c.accepted ? "/music" : "(none)") << c.name;
    // Like any damaged file, a refused one is replaced whole at the next save, while an accepted
    // one keeps its unknown key.
    ASSERT_TRUE(save_folder(t.app, "/new")) << c.name;
    // "deep" survives only if the file was accepted; for a refused file the save starts from empty
    // settings.
    EXPECT_EQ(t.read_settings().contains("deep"), c.accepted) << c.name;
    EXPECT_EQ(t.read_settings()["download_folder"], "/new") << c.name;
  }
}

// Runs `call` on a thread of its own and waits up to ten seconds for its answer. A call that has
// not answered by then is reported as a hang and left behind, blocked, holding its own share of
// the application, so that the rest of the suite still runs.
template <typename Call>
std::string answer_within_ten_seconds(std::shared_ptr<TestApp> t, Call call) {
  // Shared with the thread, which may still set the answer after this function has given up and
  // returned.
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> answered = answer->get_future();
  // Detached, because joining a blocked call would hang the suite. The captures are copies, so
  // nothing the thread uses belongs to this stack frame.
  std::thread([t, answer, call] { answer->set_value(call(t->app)); }).detach();
  if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return "no answer within ten seconds";
  }
  return answered.get();
}

TEST(SettingsStore, SettingsPathThatIsNotARegularFileReadsAsEmptyWithoutWaiting) {
  // Either path could block a careless reader for ever: opening a pipe waits for a writer, and the
  // device never reaches an end of file.
  struct Case {
    const char* name;
    void (*make)(const TestApp&);
    // The file type that must still be found at the path after the refused save.
    mode_t kind;
  } const cases[] = {
      {"pipe",
       [](const TestApp& t) {
         stdfs::create_directories(t.data_dir());
         // A failed ASSERT inside this lambda leaves only the lambda; the checks on the file type
         // below still run.
         ASSERT_EQ(::mkfifo(t.settings_file().c_str(), 0600), 0);
       },
       S_IFIFO},
      {"link to an endless device",
       [](const TestApp& t) {
         stdfs::create_directories(t.data_dir());
         stdfs::create_symlink("/dev/zero", t.settings_file());
       },
       S_IFCHR},
  };
  for (const auto& c : cases) {
    // Shared ownership keeps the app alive for a call that was left behind after the time limit.
    auto t = std::make_shared<TestApp>();
    c.make(*t);
    EXPECT_EQ(answer_within_ten_seconds(t, saved_folder_text), "(none)") << c.name;
    // Saving the default folder is refused rather than writing into, or replacing, something
    // that is not a settings file; the command answers with that refusal.
    EXPECT_EQ(answer_within_ten_seconds(t,
                                        [](App& app) {
                                          // No folder is saved here, so the command tries to store
                                          // the default. Value and error come back as the same
                                          // kind of text, which lets one comparison cover both.
                                          auto folder = get_download_folder(app);
                                          return folder ? *folder : folder.error();
                                        }),
              "Not a file")
        << c.name;
    struct stat status {};
    // stat follows the link, so the second case reports the device's type. A regular file put in
    // the place of either would change the type found here.
    ASSERT_EQ(::stat(t->settings_file().c_str(), &status), 0) << c.name;
    EXPECT_EQ(status.st_mode & S_IFMT, c.kind) << c.name;
  }
}

TEST(DownloadFolder, FirstUseSavesTheDefaultWithoutCreatingIt) {
  TestApp t;
  auto folder = get_download_folder(t.app);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, t.default_folder().string());
  // The default is stored at once, so later calls find it as a saved folder.
  EXPECT_EQ(t.read_settings()["download_folder"], t.default_folder().string());
  EXPECT_FALSE(stdfs::exists(t.default_folder()));
  // Not even the parent folder may appear just because its path was asked for.
  EXPECT_FALSE(stdfs::exists(t.downloads()));
}

TEST(DownloadFolder, UsableSavedTextIsReturnedAsStored) {
  struct Case {
    const char* name;
    // Held as JSON and not as text, so that a row can also save a number.
    nlohmann::json saved;
    bool replaced_by_default;
  } const cases[] = {
      {"padded path", " /music/samples ", false},
      {"relative path", "samples", false},
      {"missing folder", "/no/such/folder", false},
      {"empty", "", true},
      {"three spaces", "   ", true},
      {"unicode white space only", "\xE2\x80\x83\t\n", true},
      {"number", 3, true},
  };
  for (const auto& c : cases) {
    TestApp t;
    t.write_settings(nlohmann::json({{"download_folder", c.saved}}).dump());
    auto folder = get_download_folder(t.app);
    ASSERT_TRUE(folder) << c.name;
    const nlohmann::json expected =
        c.replaced_by_default ? nlohmann::json(t.default_folder().string()) : c.saved;
    EXPECT_EQ(*folder, expected) << c.name;
    // Usable text must also stay untouched in the file, padding included, while a blank or
    // non-text value is overwritten by the default.
    EXPECT_EQ(t.read_settings()["download_folder"], expected) << c.name;
  }
}

TEST(DownloadFolder, DefaultFollowsTheUserDirsSetting) {
  TestApp t;
  // Has to be in place before the folder is asked for. $HOME stands for the test's home, so the
  // expected path starts from t.home.
  write_file(t.home / ".config/user-dirs.dirs",
             "# written by the desktop\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  auto folder = get_download_folder_sync(t.app);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, (t.home / "Fetched/Vossel Rovaru").string());
}

TEST(DownloadFolder, PickSavesTheChosenFolder) {
  TestApp t;
  const stdfs::path chosen = t.root.path() / "Chosen";
  // Sets what the dialog will return; without it, the picker acts as if the user had cancelled.
  t.picker.answer_with(chosen);
  auto picked = pick_download_folder(t.app);
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(*picked, chosen.string());
  EXPECT_EQ(t.read_settings()["download_folder"], chosen.string());
  auto folder = get_download_folder(t.app);
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, chosen.string());
  // The choice is only recorded, and the folder itself is not made.
  EXPECT_FALSE(stdfs::exists(chosen));
}

TEST(DownloadFolder, CancelledPickChangesNothingButTheFirstUseDefault) {
  TestApp t;
  auto picked = pick_download_folder(t.app);
  ASSERT_TRUE(picked) << picked.error();
  EXPECT_EQ(*picked, std::nullopt);
  // The current folder is worked out before the dialog opens, and on first use that stores the
  // default even if the user then cancels.
  EXPECT_EQ(t.read_settings(), nlohmann::json({{"download_folder", t.default_folder().string()}}));

  t.picker.answer_with(t.root.path() / "Chosen");
  ASSERT_TRUE(pick_download_folder(t.app));
  // Back to a cancelled dialog, this time with a choice already saved, which has to survive.
  t.picker.answer_with(std::nullopt);
  ASSERT_TRUE(pick_download_folder(t.app));
  EXPECT_EQ(t.read_settings()["download_folder"], (t.root.path() / "Chosen").string());
}

TEST(DownloadFolder, DialogStartsInTheCurrentFolderOnlyWhenItExists) {
  TestApp t;
  // The first dialog opens while the default folder is saved but does not exist yet, so it is
  // given no start folder. Creating the folder in between is all that changes for the second.
  ASSERT_TRUE(pick_download_folder(t.app));
  stdfs::create_directories(t.default_folder());
  ASSERT_TRUE(pick_download_folder(t.app));

  const auto requests = t.picker.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    EXPECT_EQ(request.title, "Choose download folder for Vossel samples");
  }
  EXPECT_EQ(requests[0].start_folder, std::nullopt);
  EXPECT_EQ(requests[1].start_folder, t.default_folder());
}

TEST(DownloadFolder, WithoutAHomeEverythingIsUnknown) {
  // An environment with nothing set, so neither the data folder nor the download folder can be
  // worked out.
  platform::XdgFolders folders{platform::XdgEnvironment{}};
  platform::HeadlessFolderPicker picker;
  platform::HeadlessMainThread main_thread;
  platform::HeadlessDrag drag;
  App app(AppIdentity{testing::kTestBundle},
          platform::Services{folders, picker, main_thread, drag});

  EXPECT_EQ(saved_folder_text(app), "error: unknown path");
  auto folder = get_download_folder(app);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "unknown path");
  EXPECT_EQ(default_download_dir(app).error(), "unknown path");

  // The dialog is still offered; only saving the choice fails.
  EXPECT_EQ(*pick_download_folder(app), std::nullopt);
  // With a real choice the command has something to save, and the save is where the missing data
  // folder is felt.
  picker.answer_with("/music/samples");
  auto picked = pick_download_folder(app);
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error(), "unknown path");
  // Both calls reached the picker, so the failure did not keep the dialog from opening.
  ASSERT_EQ(picker.requests().size(), 2u);
  EXPECT_EQ(picker.requests()[0].start_folder, std::nullopt);
}

TEST(DownloadFolder, UnsavableDefaultIsNotReturned) {
  TestApp t;
  // A file stands where a parent of the data folder should be, so the folder cannot be created and
  // the save fails with ENOTDIR.
  write_file(t.home / ".local/share", "in the way");
  auto folder = get_download_folder(t.app);
  // Unlike a folder chosen by the user, which is still returned after its save has failed, a
  // default that could not be stored is answered with the error.
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), store_error(ENOTDIR));
}

}  // namespace
}  // namespace vossel
