// The core's side of a download that the app makes, through the registry: what is refused before
// any request, and how a download the backend reports lands, fails or is cancelled in a real
// download folder. The backend here only records what it was asked and lets the test report the
// network's side.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backends/headless/headless.h"
#include "base/file_system.h"
#include "commands/offline_library.h"
#include "registry/handlers/downloads.h"
#include "registry/registry.h"
#include "support/replies.h"
#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using testing::names_in;
using testing::TestApp;

// What the core asked the backend to fetch, kept with the watcher through which the test plays the
// network's part. The watcher is null once a cancel has used it.
struct Started {
  std::uint64_t id;
  std::string url;
  stdfs::path destination;
  std::shared_ptr<platform::AppDownloadWatcher> watcher;
};

// Accepts a start without fetching anything, so bytes reach the destination only when a test
// writes them there, and progress only when the test calls the watcher.
class RecordingDownloads final : public platform::AppDownloads {
 public:
  Result<void> start(Window& /*window*/, std::uint64_t id, const std::string& url,
                     const stdfs::path& destination,
                     std::shared_ptr<platform::AppDownloadWatcher> watcher) override {
    started.push_back({id, url, destination, std::move(watcher)});
    return {};
  }
  bool cancel(Window& /*window*/, std::uint64_t id, std::string reason) override {
    for (Started& download : started) {
      if (download.id == id && download.watcher) {
        // The entry loses its watcher before ended() runs, so a second cancel of the same id finds
        // nothing to end and gives false. The exchanged pointer keeps the watcher alive until the
        // call returns.
        std::exchange(download.watcher, nullptr)->ended(fail(std::move(reason)));
        return true;
      }
    }
    return false;
  }
  // Grows by one with each start and is not shortened here. A further start may move the entries,
  // so a reference into it must be taken anew afterwards.
  std::vector<Started> started;
};

// Every line the stream holds once its writer has closed it.
std::vector<json> lines_of(const FileDescriptor& stream) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(stream.get(), buffer, sizeof buffer);
    // Zero means that the writing end is closed, so the tests read only after the download has
    // ended or was cancelled. A read error also stops the loop and leaves what came before it.
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  std::vector<json> lines;
  std::size_t at = 0;
  // Cuts after each line end: "{}\n[]\n" gives the pieces at 0 and 3, then the search from 6 finds
  // none. Text behind the last line end is dropped, and a line that is no JSON throws.
  for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(json::parse(text.substr(at, end - at)));
  }
  return lines;
}

void write_file(const stdfs::path& path, std::string_view bytes) {
  // The temporary stream closes at the end of the statement, so the bytes are in the file before
  // the next line of the test reports them.
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as empty, so a comparison with expected text fails for it
// too.
std::string read_file(const stdfs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class AppDownloadLandingTest : public ::testing::Test {
 protected:
  RegistryServices services() {
    RegistryServices made;
    made.security.web_app_origin = "https://app.example.com";
    made.page.downloads = &downloads;
    return made;
  }
  // Opens the stream as the web app's own page would, from the same origin that services()
  // configures. Gives the stream's reading end, or the refusal as an error.
  Result<FileDescriptor> start(json args) {
    return registry.open_stream(
        Invocation{"download.start", ArgsText(args.dump()), window, replies.responder()},
        Caller{CallRoad::scheme, "https://app.example.com", Named::either});
  }

  // Takes the id as JSON rather than as a number, so that a test can send text, fractions and null
  // as well.
  std::string shown_cancel(json id) {
    registry.handle(Invocation{"download.cancel", ArgsText(json({{"id", id}}).dump()), window,
                               replies.responder()},
                    Caller{CallRoad::scheme, "https://app.example.com", Named::either});
    // The cancel answers before it returns, so its reply is the last that came.
    const auto got = replies.take(1);
    // take() gives an empty list when its patience runs out, and back() may not be called on that.
    if (got.empty()) return "no reply";
    return (got.back().ok() ? "ok " : "err ") + got.back().body;
  }

  TestApp t;
  RecordingDownloads downloads;
  std::shared_ptr<Window> window = std::make_shared<platform::HeadlessWindow>("main");
  // services() hands out the address of `downloads`, and the registry takes t.app, so both must
  // stay declared above it.
  Registry registry{t.app, services()};
  testing::Replies replies;
};

TEST_F(AppDownloadLandingTest, RefusalsComeBeforeAnyRequestAndWriteNothing) {
  // The name with a NUL is built with its length, 10, because a plain literal would end at the NUL
  // and leave just "a".
  const struct {
    const char* name;
    json args;
    std::string refusal;
  } cases[] = {
      {"a forbidden type",
       {{"url", "https://app.example.com/tool.exe"}, {"filename", "tool.exe"}},
       "File type not allowed"},
      {"an address elsewhere",
       {{"url", "https://evil.test/a.wav"}, {"filename", "a.wav"}},
       std::string(kDownloadHostRefused)},
      {"plain http",
       {{"url", "http://app.example.com/a.wav"}, {"filename", "a.wav"}},
       std::string(kDownloadSchemeRefused)},
      {"a name holding a NUL",
       {{"url", "https://app.example.com/a.wav"}, {"filename", std::string("a\0.exe.wav", 10)}},
       "Invalid file name"},
      {"a blank entry",
       {{"url", "https://app.example.com/a.wav"},
        {"filename", "a.wav"},
        {"entry",
         {{"asset_id", " "},
          {"title", "A"},
          {"filename", "a.wav"},
          {"downloaded_at", "2027-01-01T00:00:00Z"}}}},
       "Invalid offline entry"},
      {"a url that is no text", {{"url", 5}, {"filename", "a.wav"}}, "key url must be a string"},
  };
  for (const auto& row : cases) {
    const auto opened = start(row.args);
    ASSERT_FALSE(opened) << row.name;
    EXPECT_EQ(opened.error(), row.refusal) << row.name;
  }
  EXPECT_TRUE(downloads.started.empty());
  // Not even the download folder was chosen, so the settings hold none.
  EXPECT_FALSE(stdfs::exists(t.default_folder()));
}

TEST_F(AppDownloadLandingTest, AWholeDownloadReplacesTheOldFileAndRegistersItsEntry) {
  stdfs::create_directories(t.default_folder());
  write_file(t.default_folder() / "a_b.wav", "old take");
  // The slash in the wanted name becomes an underscore, so the download aims at the old file
  // a_b.wav. The entry names x.wav on purpose, to show below that the library records the name
  // that landed.
  auto stream = start({{"url", "https://app.example.com/a.wav"},
                       {"filename", "a/b.wav"},
                       {"entry",
                        {{"asset_id", "asset-1"},
                         {"title", "A"},
                         {"filename", "x.wav"},
                         {"downloaded_at", "2027-01-01T00:00:00Z"}}}});
  ASSERT_TRUE(stream) << stream.error();
  ASSERT_EQ(downloads.started.size(), 1u);
  Started& download = downloads.started.front();
  EXPECT_EQ(download.url, "https://app.example.com/a.wav");
  EXPECT_EQ(download.destination.parent_path(), t.default_folder());
  // The bytes go to another name in the same folder, which is what keeps the old file whole until
  // the end.
  EXPECT_NE(download.destination.filename(), "a_b.wav");

  ASSERT_TRUE(download.watcher->response("https://app.example.com/a.wav", 200, 9));
  // Nine bytes, matching both the announced length and the count reported next; any other count
  // would make the end a failure.
  write_file(download.destination, "new take!");
  ASSERT_TRUE(download.watcher->received(9));
  // Until the end is reported the old file stays as it was.
  EXPECT_EQ(read_file(t.default_folder() / "a_b.wav"), "old take");
  download.watcher->ended({});

  EXPECT_EQ(read_file(t.default_folder() / "a_b.wav"), "new take!");
  EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{"a_b.wav"});
  const auto lines = lines_of(*stream);
  // One started line, at least one progress line and the result. More progress lines may lie
  // between, so the checks below count from both ends.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.front(), json({{"event", "started"}, {"id", download.id}}));
  EXPECT_EQ(lines[lines.size() - 2],
            json({{"event", "progress"}, {"id", download.id}, {"received", 9}, {"total", 9}}));
  EXPECT_EQ(lines.back(), json({{"ok", (t.default_folder() / "a_b.wav").string()}}));
  const auto library = get_offline_library(t.app);
  ASSERT_TRUE(library);
  ASSERT_EQ(library->size(), 1u);
  EXPECT_EQ(library->front().filename, "a_b.wav");
  EXPECT_TRUE(library->front().on_disk);
}

TEST_F(AppDownloadLandingTest, ACancelNamesADownloadUnderWayByItsWholeNumber) {
  EXPECT_EQ(shown_cancel(json(999)), "err No download has the id 999");
  EXPECT_EQ(shown_cancel(json("1")), "err key id must be a download's id");
  EXPECT_EQ(shown_cancel(json(1.5)), "err key id must be a download's id");
  // Zero is refused as malformed, unlike 999, which is well formed but unknown. Null counts as a
  // missing key.
  EXPECT_EQ(shown_cancel(json(0)), "err key id must be a download's id");
  EXPECT_EQ(shown_cancel(json(nullptr)), "err missing required key id");
}

TEST_F(AppDownloadLandingTest, AFailedOrCancelledDownloadLeavesTheFolderAsItWas) {
  stdfs::create_directories(t.default_folder());
  write_file(t.default_folder() / "a.wav", "old take");
  // The first case announces 10 bytes and gets 4. The second announces nothing, so its 4 bytes
  // would pass as whole and only the cancel can make it fail.
  const struct {
    const char* name;
    std::optional<std::uint64_t> announced;
    std::uint64_t received;
    bool cancel;
    std::string message;
  } cases[] = {
      {"cut short", 10, 4, false, std::string(handlers::kDownloadShorterThanAnnounced)},
      {"cancelled", std::nullopt, 4, true, std::string(handlers::kDownloadCancelled)},
  };
  for (const auto& row : cases) {
    auto stream = start({{"url", "https://app.example.com/a.wav"}, {"filename", "a.wav"}});
    ASSERT_TRUE(stream) << row.name;
    // Entries of earlier rounds stay in the list, so this round's download is the last one.
    Started& download = downloads.started.back();
    ASSERT_TRUE(download.watcher->response("https://app.example.com/a.wav", 200, row.announced));
    write_file(download.destination, "part");
    ASSERT_TRUE(download.watcher->received(row.received));
    if (row.cancel) {
      const std::string cancelled = shown_cancel(json(download.id));
      EXPECT_EQ(cancelled, "ok null") << row.name;
    } else {
      // The backend reports a good end here; the failure comes from the core comparing the count
      // with the announcement.
      download.watcher->ended({});
    }
    EXPECT_EQ(lines_of(*stream).back(), json({{"err", row.message}})) << row.name;
    // The partial file must be gone as well, since names_in lists hidden names too.
    EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{"a.wav"}) << row.name;
    EXPECT_EQ(read_file(t.default_folder() / "a.wav"), "old take") << row.name;
  }
}

}  // namespace
}  // namespace vossel
