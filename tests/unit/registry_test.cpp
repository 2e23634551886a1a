/*
 * Sends calls to the registry through its entry point, handle, and checks the replies that reach
 * the responders. The fixture turns a command name, argument text and a tag into an Invocation,
 * and its collector keeps each reply with its tag, so calls finishing in any order can be matched
 * to what was expected. Some tests end the registry's scope before collecting, since a registry
 * waits for its calls when it is destroyed; others collect while it lives. Several tests compare
 * thread ids or use a picker that blocks, to pin down which work may run on the calling thread and
 * which must not hold a worker.
 */
#include "registry/registry.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file_system.h"
#include "base/json_writer.h"
#include "commands/settings_store.h"
#include "support/replies.h"
#include "support/test_app.h"

namespace vossel {
namespace {

// Googletest builds a new fixture for each test, so settings and folders written by one test are
// not seen by the next. A Registry is a local of the test body and is therefore destroyed before
// these members, which its calls use.
class RegistryTest : public ::testing::Test {
 protected:
  // The tag travels with the responder and comes back as the first half of the received pair. A
  // test that sends a single call can leave it empty.
  Invocation call(std::string command, std::string args, std::string tag = "") {
    return Invocation{std::move(command), ArgsText(std::move(args)), window,
                      replies.responder(tag)};
  }

  testing::TestApp t;
  // The drag test reads the label "main" back from the drag that was started, which shows that the
  // caller's window was passed along.
  std::shared_ptr<Window> window = std::make_shared<platform::HeadlessWindow>("main");
  testing::Replies replies;
};

TEST_F(RegistryTest, EveryCommandOfTheTableIsAnsweredOnceWithItsArgumentMessage) {
  // The rows for `newest` stand on both edges of its range: 0 and 2147483647 are answered, -1 and
  // 2147483648 are refused. A null value is answered too, as are arguments that are not an object
  // at all, such as null and [7].
  const struct {
    const char* command;
    const char* args;
    const char* reply;  // a message, or nullptr for any value
  } cases[] = {
      {"write_download_file", "{}",
       "invalid args `filename` for command `write_download_file`: command write_download_file "
       "missing required key filename"},
      {"write_download_file", R"({"filename":"a.wav"})",
       "invalid args `bytes` for command `write_download_file`: command write_download_file "
       "missing required key bytes"},
      {"register_offline_download", R"({"entry":{"asset_id":"a"}})",
       "invalid args `entry` for command `register_offline_download`: missing field `title`"},
      {"sync_offline_downloads", R"({"entries":null})",
       "invalid args `entries` for command `sync_offline_downloads`: invalid type: null, "
       "expected a sequence"},
      {"read_local_file_for_upload", R"({"path":7})",
       "invalid args `path` for command `read_local_file_for_upload`: invalid type: integer "
       "`7`, expected a string"},
      {"read_local_file_for_upload", R"({"path":""})", "Empty path"},
      {"start_file_drag", "{}",
       "invalid args `path` for command `start_file_drag`: command start_file_drag missing "
       "required key path"},
      {"start_file_drag", R"({"path":""})", "Empty path"},
      {"get_download_folder", "{}", nullptr},
      {"pick_download_folder", "{}", nullptr},
      {"list_download_folder_files", "{}", nullptr},
      {"get_offline_library", "{}", nullptr},
      {"get_offline_library", "null", nullptr},
      {"get_offline_library", "[7]", nullptr},
      {"get_offline_library", R"({"newest":null})", nullptr},
      {"get_offline_library", R"({"newest":0})", nullptr},
      {"get_offline_library", R"({"newest":2147483647})", nullptr},
      {"get_offline_library", R"({"newest":-1})",
       "invalid args `newest` for command `get_offline_library`: invalid type: integer `-1`, "
       "expected a whole number from 0 to 2147483647"},
      {"get_offline_library", R"({"newest":2147483648})",
       "invalid args `newest` for command `get_offline_library`: invalid type: integer "
       "`2147483648`, "
       "expected a whole number from 0 to 2147483647"},
      {"get_offline_library", R"({"newest":1.5})",
       "invalid args `newest` for command `get_offline_library`: invalid type: floating point "
       "`1.5`, "
       "expected a whole number from 0 to 2147483647"},
      {"get_offline_library", R"({"newest":"5"})",
       "invalid args `newest` for command `get_offline_library`: invalid type: string \"5\", "
       "expected a whole number from 0 to 2147483647"},
      {"get_offline_library", R"({"newest":true})",
       "invalid args `newest` for command `get_offline_library`: invalid type: boolean `true`, "
       "expected a whole number from 0 to 2147483647"},
  };
  {
    // The block ends the registry before the replies are counted, so a call still running on a
    // worker has finished by then.
    Registry registry(t.app, RegistryServices{});
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      // The row's index is the tag. The replies may arrive in another order than the rows, and the
      // index is what leads back to the expected text.
      registry.handle(call(cases[i].command, cases[i].args, std::to_string(i)));
    }
  }
  const auto received = replies.wait_all();
  // A call left without an answer, or one answered twice, shows up here as a wrong count, before
  // the single replies are compared.
  ASSERT_EQ(received.size(), std::size(cases));
  for (const auto& [tag, reply] : received) {
    // Tag "7", for example, leads to cases[7], the drag with an empty path, whose reply must be
    // "Empty path".
    const auto& c = cases[std::stoul(tag)];
    if (c.reply == nullptr) {
      // These rows check success alone, because the values can hold paths that differ from run to
      // run. The body is printed so that a failure shows its message.
      EXPECT_TRUE(reply.ok()) << c.command << ": " << reply.body;
    } else {
      EXPECT_FALSE(reply.ok()) << c.command;
      EXPECT_EQ(reply.body, c.reply) << c.command;
    }
  }
}

// Only the capital G differs from a real command, so this also fixes that names are matched by
// case. The reply quotes the name as it was sent.
TEST_F(RegistryTest, UnknownNamesAreAnsweredAsNotFound) {
  Registry registry(t.app, RegistryServices{});
  registry.handle(call("Get_download_folder", "{}"));
  const auto received = replies.wait_all();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].second.body, "Command Get_download_folder not found");
}

// invoke's roads reach the nine commands alone, and the facility objects' roads the operations
// alone; a facility not offered is refused as not allowed only where operations are named.
TEST_F(RegistryTest, ANameOfTheOtherKindIsUnknownOnItsRoad) {
  struct Row {
    const char* name;
    // Tells the registry which kind of name the road may carry: commands, operations, or either of
    // them.
    Named named;
    const char* reply;
  };
  // image.from_bytes stands here twice on purpose. Named as a command it is not found, while named
  // as an operation it is known but refused, since the services below offer no image facility.
  // app.name gives the same answer as an operation and where either kind is taken.
  const Row rows[] = {
      {"store.keys", Named::command, "Command store.keys not found"},
      {"window.is_maximized", Named::command, "Command window.is_maximized not found"},
      {"image.from_bytes", Named::command, "Command image.from_bytes not found"},
      {"get_download_folder", Named::operation, "Command get_download_folder not found"},
      {"image.from_bytes", Named::operation, "Command image.from_bytes not allowed by ACL"},
      {"app.name", Named::operation, "\"vossel-rovaru\""},
      {"app.name", Named::either, "\"vossel-rovaru\""},
  };
  RegistryServices services;
  // The operation app.name replies with this text as JSON, which is why the expected bodies
  // contain the quotation marks.
  services.about.name = "vossel-rovaru";
  Registry registry(t.app, std::move(services));
  for (const Row& row : rows) {
    // Two of the names occur twice, so a tag does not single out a row.
    registry.handle(call(row.name, "{}", row.name),
                    Caller{CallRoad::bridge_world, std::nullopt, row.named});
  }
  const auto received = replies.wait_all();
  ASSERT_EQ(received.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // Replies are compared by position, which relies on `received` holding them in the order of
    // the calls.
    EXPECT_EQ(received[i].second.body, rows[i].reply) << rows[i].name;
  }
}

// Nothing has been saved when the calls start, so the first ones also compete over storing the
// default folder. Whichever wins, each call must give the same path.
TEST_F(RegistryTest, ConcurrentCallsAllGetTheirOwnReply) {
  {
    Registry registry(t.app, RegistryServices{}, 4);
    // One tag serves all 200 calls, because the same reply is expected for each of them.
    for (int i = 0; i < 200; ++i) registry.handle(call("get_download_folder", "{}", "g"));
  }
  const auto received = replies.wait_all();
  ASSERT_EQ(received.size(), 200u);
  // The path goes through the JSON writer, as the reply does, so that quotes and escapes match.
  const std::string expected = to_json_string(t.default_folder().string());
  for (const auto& [tag, reply] : received) EXPECT_EQ(reply.body, expected);
}

// A folder dialog that stays open until the test closes every one: the user taking their time.
class HeldFolderPicker final : public platform::FolderPicker {
 public:
  // The call counts itself and wakes wait_open before it blocks, so a dialog is counted only once
  // it is really up. The lock is given up during the wait, which lets further dialogs enter. The
  // result, no folder, is that of a cancelled dialog.
  std::optional<std::filesystem::path> pick_folder(const platform::FolderPickRequest&) override {
    std::unique_lock lock(mutex_);
    ++open_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return closed_; });
    return std::nullopt;
  }
  // True when `count` dialogs were open at once within the time.
  bool wait_open(std::size_t count) {
    // No dialog can return before close_all, so until then a total of `count` means that many open
    // at the same moment. The limit of 30 seconds turns a dialog that never opens into a failure
    // instead of a hang.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return open_ >= count; });
  }
  // The flag stays set, so a dialog opened after this returns at once, and calling it again does
  // no harm.
  void close_all() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

 private:
  // Guards open_ and closed_.
  std::mutex mutex_;
  // Serves two kinds of waiters, the dialogs and wait_open, so each change has to wake all of them
  // and not just one.
  std::condition_variable changed_;
  // Only ever goes up; it is not lowered when a dialog closes.
  std::size_t open_ = 0;
  bool closed_ = false;
};

// A dialog waits on the user, not on the machine: more open folder dialogs than the pool has
// workers leave the pool's commands answering, and each dialog still answers when it closes.
TEST_F(RegistryTest, OpenFolderDialogsHoldNoWorkerOfThePool) {
  constexpr std::size_t kWorkers = 4;
  // With 4 workers this gives 10 dialogs, more than two full rounds of the pool, so dialogs run on
  // workers could not all be open together.
  constexpr std::size_t kDialogs = 2 * kWorkers + 2;
  HeldFolderPicker picker;
  // A separate app is needed because the fixture's own has another picker. The picker is declared
  // first and so outlives the app built on it.
  App app(AppIdentity{testing::kTestBundle},
          platform::Services{t.folders, picker, t.main_thread, t.drag});
  testing::Replies answered;
  {
    // Must be declared before the guard below. Locals are destroyed in reverse order, so the
    // dialogs are released first; the other way round, the registry would wait for dialogs that
    // nobody closes.
    Registry registry(app, RegistryServices{}, kWorkers);
    // Closes the dialogs before the registry waits for its calls, whatever the test found.
    const std::unique_ptr<HeldFolderPicker, void (*)(HeldFolderPicker*)> close_at_end(
        &picker, [](HeldFolderPicker* held) { held->close_all(); });
    for (std::size_t i = 0; i < kDialogs; ++i) {
      registry.handle(
          Invocation{"pick_download_folder", ArgsText("{}"), window, answered.responder("pick")});
    }
    ASSERT_TRUE(picker.wait_open(kDialogs)) << "the dialogs did not all open at once";
    for (const char* command : {"list_download_folder_files", "get_offline_library"}) {
      // A promise for each command allows a wait with a time limit while the dialogs are still
      // open, which the shared collector is not used for here.
      std::promise<Reply> reply;
      auto arrived = reply.get_future();
      registry.handle(Invocation{command, ArgsText("{}"), window,
                                 Responder([&](Reply r) { reply.set_value(std::move(r)); })});
      ASSERT_EQ(arrived.wait_for(std::chrono::seconds(30)), std::future_status::ready) << command;
      EXPECT_TRUE(arrived.get().ok()) << command;
    }
  }
  const auto received = answered.wait_all();
  // The registry is gone, so the dialogs have been closed and each has answered with null, the
  // JSON for no choice.
  ASSERT_EQ(received.size(), kDialogs);
  for (const auto& [tag, reply] : received) EXPECT_EQ(reply.body, "null");
}

TEST_F(RegistryTest, TheDragRunsOnTheCallingThreadBeforeHandleReturns) {
  // The folder and file have to exist first, since the command is expected to start a real drag of
  // that file.
  std::filesystem::create_directories(t.default_folder());
  testing::write_file(t.default_folder() / "Loop.WAV", "RIFF");
  Registry registry(t.app, RegistryServices{});
  registry.handle(
      call("start_file_drag", R"({"path":")" + (t.default_folder() / "Loop.WAV").string() + "\"}"));
  // Already answered: no worker was involved.
  const auto received = replies.wait_all();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].second.body, "null");
  const auto drags = t.drag.started();
  ASSERT_EQ(drags.size(), 1u);
  // The test body plays the main thread here, so a drag started from a worker would fail this.
  EXPECT_TRUE(drags[0].on_main_thread);
  EXPECT_EQ(drags[0].window_label, "main");
}

// get_download_folder answers on the calling thread only when its folder is in memory and the
// settings are free; whenever that would mean the disk or a wait, the pool answers as always.
TEST_F(RegistryTest, TheDownloadFolderIsAnsweredAtOnceOnlyWithoutDiskOrWait) {
  // Written before anything asks for the settings, so that the first call below has to go to the
  // disk.
  t.write_settings(R"({"download_folder":"/saved/Samples"})");
  Registry registry(t.app, RegistryServices{}, 2);
  // Makes one call and tells, besides the body, whether the reply came on the calling thread. The
  // ids are compared inside the responder, because it runs on the thread that replies.
  const auto ask = [&] {
    struct Answer {
      std::string body;
      bool on_calling_thread;
    };
    std::promise<Answer> answered;
    auto answer = answered.get_future();
    const auto caller = std::this_thread::get_id();
    registry.handle(Invocation{
        "get_download_folder", ArgsText("{}"), window, Responder([&answered, caller](Reply reply) {
          answered.set_value({reply.body, std::this_thread::get_id() == caller});
        })});
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    return answer.get();
  };

  // The settings have not been read in this run: the pool reads them.
  auto first = ask();
  EXPECT_EQ(first.body, R"("/saved/Samples")");
  EXPECT_FALSE(first.on_calling_thread);
  // Now they are in memory.
  auto second = ask();
  EXPECT_EQ(second.body, R"("/saved/Samples")");
  EXPECT_TRUE(second.on_calling_thread);

  // Another thread holds the settings (a change whose listener is still running): the call
  // must not wait for it here, and the pool answers once it is free, with the new folder.
  SettingsStore& settings = t.app.store_for(t.settings_file());
  // `holding` tells the test that the listener is running, and `release` lets the listener go on.
  std::promise<void> holding;
  std::promise<void> release;
  // A shared future can be copied into the listener, which a plain future could not.
  auto released = release.get_future().share();
  const auto listener = settings.add_listener([&, released](const StoreChange&) {
    holding.set_value();
    // A call that waited for the lock would otherwise hold this test for ever.
    released.wait_for(std::chrono::seconds(5));
  });
  // The change needs its own thread, because set does not return until the listener has, and the
  // listener waits for this test.
  std::thread changer([&] { settings.set(kDownloadFolderKey, "/changed/Samples"); });
  // Without this wait the call below could come before the change holds the settings and be
  // answered from memory.
  holding.get_future().wait();
  // ask() would not do here: it waits for the reply before returning, and the reply can come only
  // after the release that follows.
  std::promise<std::pair<std::string, bool>> held;
  const auto caller = std::this_thread::get_id();
  registry.handle(
      Invocation{"get_download_folder", ArgsText("{}"), window, Responder([&](Reply reply) {
                   held.set_value({reply.body, std::this_thread::get_id() == caller});
                 })});
  // handle has returned by now although the listener was still waiting.
  release.set_value();
  changer.join();
  // Has to happen before the next set. Run a second time, the listener would fulfil `holding`
  // again, and a promise throws on that.
  settings.remove_listener(listener);
  const auto [held_body, held_on_calling_thread] = held.get_future().get();
  EXPECT_EQ(held_body, R"("/changed/Samples")");
  EXPECT_FALSE(held_on_calling_thread);

  // A blank folder is replaced by the default, which is saved: the pool's work.
  settings.set(kDownloadFolderKey, "  ");
  auto defaulted = ask();
  EXPECT_EQ(defaulted.body, to_json_string(t.default_folder().string()));
  EXPECT_FALSE(defaulted.on_calling_thread);
  // Reads the file itself, so the default must have been saved and not just returned.
  EXPECT_EQ(t.read_settings()["download_folder"], t.default_folder().string());
}

// The null window decides the reply: it is the refusal and not a message about the file "x".
TEST_F(RegistryTest, ACallerThatIsNotAWindowIsRefused) {
  Registry registry(t.app, RegistryServices{});
  registry.handle(
      Invocation{"start_file_drag", ArgsText(R"({"path":"x"})"), nullptr, replies.responder("")});
  const auto received = replies.wait_all();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].second.body, "Command start_file_drag not allowed by ACL");
}

// A road that carries byte arrays as binary gets the upload's bytes beside the reply's text, and
// hands the write its bytes the same way; the text road gets the text it always got.
TEST_F(RegistryTest, FileCallsTakeAndGiveBinaryBytesOnTheRoadsThatCarryThem) {
  // The values 0, 128 and 255 are there because a step that treated the bytes as text could cut
  // them short or change them.
  const std::vector<std::uint8_t> content = {82, 73, 70, 70, 0, 128, 255};
  {
    // This registry ends with its block, so the write is complete before the second one reads the
    // file.
    Registry registry(t.app, RegistryServices{});
    // The null only marks the place of `bytes` in the text. The content comes in the part with the
    // same key.
    ArgsText write_args(R"({"filename":"Kick.wav","bytes":null})");
    // The buffer starts without defined contents, so the copy below must fill its whole length.
    ByteBuffer bytes = ByteBuffer::uninitialised(content.size());
    std::copy(content.begin(), content.end(), bytes.writable().begin());
    write_args.parts.push_back(BytePart{"bytes", std::move(bytes)});
    registry.handle(Invocation{"write_download_file", std::move(write_args), window,
                               replies.responder("write"), ReplyForm::binary_parts});
  }
  const std::filesystem::path written = t.default_folder() / "Kick.wav";
  {
    Registry registry(t.app, RegistryServices{});
    const std::string path = R"({"path":")" + written.string() + "\"}";
    auto binary = call("read_local_file_for_upload", path, "binary");
    // Set on this call alone. The next call leaves the form as it is by default and gets its bytes
    // as a JSON array.
    binary.reply_form = ReplyForm::binary_parts;
    registry.handle(std::move(binary));
    registry.handle(call("read_local_file_for_upload", path, "text"));
  }
  const auto received = replies.wait_all();
  ASSERT_EQ(received.size(), 3u);
  for (const auto& [tag, reply] : received) {
    ASSERT_TRUE(reply.ok()) << tag << ": " << reply.body;
    if (tag == "write") {
      EXPECT_EQ(reply.body, to_json_string(written.string()));
      EXPECT_TRUE(reply.parts.empty());
    } else if (tag == "binary") {
      // As in the write's arguments, null stands where the bytes belong, and the part's key names
      // the field it fills.
      EXPECT_EQ(reply.body, R"({"filename":"Kick.wav","bytes":null,"mime_type":"audio/wav"})");
      ASSERT_EQ(reply.parts.size(), 1u);
      EXPECT_EQ(reply.parts[0].key, "bytes");
      // The bytes stay in the checked file, held open, until the road reads them.
      ASSERT_TRUE(reply.parts[0].file);
      ASSERT_EQ(reply.parts[0].file_size, content.size());
      std::vector<std::uint8_t> read(content.size());
      // Reads from offset 0 into a buffer of exactly the file's size, so the count must be 7.
      const auto count = fs::read_at(*reply.parts[0].file, 0, read);
      ASSERT_TRUE(count.ok()) << count.error();
      EXPECT_EQ(*count, content.size());
      EXPECT_EQ(read, content);
    } else {
      EXPECT_EQ(
          reply.body,
          R"({"filename":"Kick.wav","bytes":[82,73,70,70,0,128,255],"mime_type":"audio/wav"})");
      EXPECT_TRUE(reply.parts.empty());
    }
  }
}

TEST(Responder, AResponderDroppedWithoutReplyingStillAnswersOnce) {
  int calls = 0;
  std::string body;
  {
    // Both objects end at the closing brace. Only the one that took over the callback may answer,
    // so a moved-from responder that still replied would bring the count to 2.
    Responder responder([&](Reply reply) {
      ++calls;
      body = reply.body;
    });
    Responder moved = std::move(responder);
  }
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(body, "The command ended without a reply");
}

}  // namespace
}  // namespace vossel
