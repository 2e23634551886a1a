/*
 * Drives start_file_drag with good and bad paths and checks the answer as well as the drag that
 * reached the window system, which t.drag records. DragFixture saves a download folder first and
 * then calls from the test's own thread, where the drag runs without the test pumping a queue. For
 * calls from a worker, OffMainThreadFixture builds a second App whose main thread is an
 * ObservedMainThread around the headless queue. The worker's job goes through that wrapper, the
 * wrapper signals, and the test then runs or closes the queue before it collects the reply.
 */
#include "commands/file_drag.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/file_system.h"
#include "commands/app_settings.h"
#include "commands/settings_store.h"
#include "embedded/vossel_drag_image_png.h"
#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

// A download folder outside the home, with its look-alike neighbour, a subfolder and links in
// and out.
struct DragFixture {
  TestApp t;
  platform::HeadlessWindow window;
  // Resolved up front because the temporary root may itself be reached through a link; the drag is
  // expected to carry resolved paths, and the tests compare them with paths built from this one.
  stdfs::path samples = stdfs::canonical(t.root.path()) / "Samples";

  DragFixture() {
    stdfs::create_directories(samples / "Drums");
    if (!save_folder(t.app, samples.string())) throw std::runtime_error("cannot save folder");
  }

  std::string drag(const std::string& path) {
    auto result = start_file_drag(t.app, window, path);
    return result ? "ok" : result.error();
  }
};

TEST(StartFileDrag, AcceptsOnlySampleFilesInsideTheDownloadFolder) {
  DragFixture f;
  const stdfs::path& samples = f.samples;
  const stdfs::path elsewhere = samples.parent_path() / "Elsewhere";
  write_file(samples / "Loop.WAV", "RIFF");
  write_file(samples / "Drums/kick.wav", "RIFF");
  write_file(samples / "notes.txt", "x");
  write_file(samples / "loop.aif", "FORM");
  write_file(samples / "what: now?.wav", "RIFF");
  write_file(samples / "\xff.wav", "RIFF");
  // Makes the file Samples2/kick.wav, whose path begins with the same text as the download folder;
  // a plain comparison of leading characters would let it in.
  write_file(samples.string() + "2/kick.wav", "RIFF");
  write_file(elsewhere / "kick.wav", "RIFF");
  stdfs::create_directories(samples / "Kits.wav");
  // The two links are opposites: link-out.wav looks right by place and name but leads outside,
  // while link-in.txt lies outside with a refused ending but leads to Loop.WAV. Place and type
  // must both be judged on the target.
  stdfs::create_symlink(elsewhere / "kick.wav", samples / "link-out.wav");
  stdfs::create_symlink(samples / "Loop.WAV", elsewhere / "link-in.txt");

  struct Case {
    const char* name;
    std::string path;
    const char* expected;
  } const cases[] = {
      {"capital extension", (samples / "Loop.WAV").string(), "ok"},
      {"padded path is trimmed", std::string(" ").append((samples / "Loop.WAV").string()) + "\n",
       "ok"},
      {"subfolder", (samples / "Drums/kick.wav").string(), "ok"},
      {"colon and question mark kept as they are", (samples / "what: now?.wav").string(), "ok"},
      {"link from elsewhere into the folder", (elsewhere / "link-in.txt").string(), "ok"},
      {"empty", "", "Empty path"},
      {"white space", " \t ", "Empty path"},
      {"missing", (samples / "gone.wav").string(), "File not found"},
      {"link out of the folder", (samples / "link-out.wav").string(),
       "File is outside the download folder"},
      {"look-alike folder", samples.string() + "2/kick.wav", "File is outside the download folder"},
      {"climbing out", (samples / "../Elsewhere/kick.wav").string(),
       "File is outside the download folder"},
      {"the folder itself", samples.string(), "Not a file"},
      {"folder with a sample name", (samples / "Kits.wav").string(), "Not a file"},
      {"not a sample", (samples / "notes.txt").string(), "File type not allowed"},
      {"aif", (samples / "loop.aif").string(), "File type not allowed"},
      {"name that is not UTF-8", (samples / "\xff.wav").string(), "File type not allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(f.drag(c.path), c.expected) << c.name;
}

TEST(StartFileDrag, StartsTheDragOfTheResolvedFileOnTheMainThread) {
  DragFixture f;
  const stdfs::path elsewhere = f.samples.parent_path() / "Elsewhere";
  write_file(f.samples / "Loop.WAV", "RIFF");
  stdfs::create_directories(elsewhere);
  stdfs::create_symlink(f.samples / "Loop.WAV", elsewhere / "link.wav");

  ASSERT_EQ(f.drag((elsewhere / "link.wav").string()), "ok");
  const auto started = f.t.drag.started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].files, std::vector<stdfs::path>{f.samples / "Loop.WAV"});
  EXPECT_EQ(started[0].window_label, "main");
  EXPECT_TRUE(started[0].on_main_thread);
  EXPECT_EQ(started[0].image_size, embedded::vossel_drag_image_png().size());
  EXPECT_GT(started[0].image_size, 0u);
}

TEST(StartFileDrag, DownloadFolderProblemsComeFirst) {
  {
    // Saving the default fails when the data folder cannot be created; that message wins even
    // over an empty path.
    TestApp t;
    platform::HeadlessWindow window;
    // A plain file where the data folder's parent should be makes creating the folder fail with
    // ENOTDIR, whatever rights the test runs with.
    write_file(t.home / ".local/share", "not a folder");
    auto result = start_file_drag(t.app, window, "");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), store_error(ENOTDIR));
  }
  {
    TestApp t;
    platform::HeadlessWindow window;
    const stdfs::path gone = t.root.path() / "gone";
    ASSERT_TRUE(save_folder(t.app, gone.string()));
    write_file(t.home / "kick.wav", "RIFF");

    // File and folder are both missing here and the file is reported; the next call names a file
    // that exists, so the check gets as far as the saved folder and fails there with ENOENT.
    auto missing_file = start_file_drag(t.app, window, (gone / "kick.wav").string());
    ASSERT_FALSE(missing_file);
    EXPECT_EQ(missing_file.error(), "File not found");
    auto missing_folder = start_file_drag(t.app, window, (t.home / "kick.wav").string());
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error(), store_error(ENOENT));
  }
}

TEST(StartFileDrag, ReportsHandOffAndDragFailures) {
  {
    DragFixture f;
    write_file(f.samples / "kick.wav", "RIFF");
    f.t.drag.fail_with("drag refused by the window system");
    EXPECT_EQ(f.drag((f.samples / "kick.wav").string()), "drag refused by the window system");
  }
  {
    DragFixture f;
    write_file(f.samples / "kick.wav", "RIFF");
    // A closed queue takes no job, so the hand-over itself fails and its message comes back; the
    // last test covers a job that was taken and then dropped.
    f.t.main_thread.close();
    EXPECT_EQ(f.drag((f.samples / "kick.wav").string()), "the main loop has ended");
    EXPECT_TRUE(f.t.drag.started().empty());
  }
}

// Tells the test when a job has been queued, so that it can act on the queue at the right time.
class ObservedMainThread final : public platform::MainThread {
 public:
  explicit ObservedMainThread(platform::HeadlessMainThread& inner) : inner_(inner) {}
  bool is_current() const override { return inner_.is_current(); }
  Result<void> run(std::function<void()> job) override {
    // The job must be in the queue before the signal, or the test could run an empty queue and
    // then wait for a reply that never comes. A promise can be set once, so one instance serves a
    // single job.
    auto handed = inner_.run(std::move(job));
    queued_.set_value();
    return handed;
  }
  void wait_until_queued() { queued_.get_future().wait(); }

 private:
  platform::HeadlessMainThread& inner_;
  std::promise<void> queued_;
};

// Members are built in the order of their declaration, and that order matters: the wrapper needs
// t.main_thread, and the app needs the wrapper and t's services.
struct OffMainThreadFixture {
  TestApp t;
  ObservedMainThread main_thread{t.main_thread};
  App app{AppIdentity{testing::kTestBundle},
          platform::Services{t.folders, t.picker, main_thread, t.drag}};
  platform::HeadlessWindow window;
  stdfs::path file = stdfs::canonical(t.home) / "Downloads/Vossel Rovaru/kick.wav";

  OffMainThreadFixture() { write_file(file, "RIFF"); }

  std::future<Result<void>> drag_from_worker() {
    // std::launch::async forces a real thread; a deferred call would not start until reply.get(),
    // and wait_until_queued would block for good. The fixture must outlive the future, since the
    // call uses its members.
    return std::async(std::launch::async,
                      [this] { return start_file_drag(app, window, file.string()); });
  }
};

TEST(StartFileDrag, FromAWorkerWaitsForTheMainThread) {
  OffMainThreadFixture f;
  auto reply = f.drag_from_worker();
  f.main_thread.wait_until_queued();
  EXPECT_EQ(f.t.main_thread.run_pending(), 1u);
  auto result = reply.get();
  EXPECT_TRUE(result) << result.error();
  const auto started = f.t.drag.started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(started[0].on_main_thread);
}

TEST(StartFileDrag, JobDroppedByTheMainLoopEndsTheWait) {
  OffMainThreadFixture f;
  auto reply = f.drag_from_worker();
  f.main_thread.wait_until_queued();
  // The job was queued but is dropped without having run; the worker must wake with an error
  // instead of waiting on.
  f.t.main_thread.close();
  auto result = reply.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Drag operation failed");
  EXPECT_TRUE(f.t.drag.started().empty());
}

}  // namespace
}  // namespace vossel
