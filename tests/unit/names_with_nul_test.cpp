// A NUL byte in a name or path that arrives from the page. The system sees every path only up to
// its first NUL, so acting on such a name would touch a different file from the one named.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "commands/app_settings.h"
#include "commands/downloads.h"
#include "commands/file_drag.h"
#include "commands/settings_store.h"
#include "commands/upload.h"
#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;
using testing::names_in;
using testing::read_text;
using testing::TestApp;
using testing::write_file;

TEST(NamesWithNul, AreRefusedByEveryCommandThatTakesOneAndTouchNothing) {
  TestApp t;
  platform::HeadlessWindow window;
  const stdfs::path folder = stdfs::canonical(t.home) / "Downloads/Vossel Rovaru";
  ASSERT_TRUE(save_folder(t.app, folder.string()));
  write_file(folder / "kick.wav", "kick bytes");
  write_file(folder / "notes.txt", "notes");

  const auto write = [&](std::string name) {
    return [&t, name] {
      const std::string content = "written";
      auto reply = write_download_file(
          t.app, name, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), 7));
      return reply ? "ok " + *reply : reply.error();
    };
  };
  const auto upload = [&](std::string path) {
    return [&t, path] {
      auto reply = read_local_file_for_upload(t.app, path);
      return reply ? "ok " + std::string(reply->bytes.begin(), reply->bytes.end()) : reply.error();
    };
  };
  const auto drag = [&](std::string path) {
    return [&t, &window, path] {
      auto reply = start_file_drag(t.app, window, path);
      return reply ? "ok"s : reply.error();
    };
  };

  const std::string kick = (folder / "kick.wav").string();
  struct Case {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
  } const cases[] = {
      {"write: allowed ending after the NUL", write("evil.desktop\0.wav"s), "Invalid file name"},
      {"write: NUL at the end", write("kick.wav\0"s), "Invalid file name"},
      {"write: NUL comes before the type check", write("setup\0.exe"s), "Invalid file name"},
      {"write: nothing but a NUL", write("\0"s), "Invalid file name"},
      {"upload: a different file before the NUL", upload(kick + "\0.txt"s), "Invalid path"},
      {"upload: padded NUL", upload(" \0 "s), "Invalid path"},
      {"upload: an empty path is still empty", upload(" \t "), "Empty path"},
      {"drag: a different file before the NUL", drag(kick + "\0/../notes.wav"s), "Invalid path"},
      {"drag: padded NUL", drag(" \0 "s), "Invalid path"},
      {"drag: an empty path is still empty", drag(" \t "), "Empty path"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.run(), c.expected) << c.name;

  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"kick.wav", "notes.txt"}));
  EXPECT_EQ(read_text(folder / "kick.wav"), "kick bytes");
  EXPECT_TRUE(t.drag.started().empty());

  // The same file without the NUL is still accepted, so the refusals above come from the NUL.
  EXPECT_EQ(upload(kick)(), "ok kick bytes");
  EXPECT_EQ(drag(kick)(), "ok");
  EXPECT_EQ(write("evil.wav")(), "ok " + (folder / "evil.wav").string());
}

}  // namespace
}  // namespace vossel
