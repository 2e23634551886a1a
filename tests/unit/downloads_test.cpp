/*
 * Checks how a download gets into the download folder: its name is cleaned, its type and size are
 * checked, and an existing file of that name is kept until the new content is whole. Content
 * arrives either as one byte vector or as a stream, which a second thread pushes through a
 * ByteChannel while the command reads it from IncomingBytes; some tests drive DownloadSink by
 * hand. After a write or a failure, many tests list the folder as well, so that a forgotten
 * temporary file shows. Limits on file size and permissions are confined to inner blocks that end
 * before the results are checked.
 */
#include "commands/downloads.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/file_system.h"
#include "base/incoming_bytes.h"
#include "commands/download_folder.h"
#include "commands/download_listing.h"
#include "commands/file_types.h"
#include "support/file_size_limit.h"
#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using testing::FileSizeLimit;
using testing::names_in;
using testing::read_text;
using testing::TestApp;
using testing::write_file;

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Going through the JSON library escapes whatever the path holds, which pasting strings together
// would not.
std::string settings_for_folder(const std::string& folder) {
  return nlohmann::json{{"download_folder", folder}}.dump();
}

TEST(SanitizeFilename, ReplacesTheNineCharactersAndTrims) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  // Each forbidden character becomes one underscore, and dots stay. "../../x.wav" turns into
  // ".._.._x.wav", a single path component that can no longer climb out of the folder. Trimming
  // also takes Unicode white space, here a no-break space in front and an ideographic space
  // behind. A name with nothing left becomes "download".
  const Case cases[] = {
      {"case and dots kept", "Kick.Final.WAV", "Kick.Final.WAV"},
      {"slash and colon", "a/b:c.wav", "a_b_c.wav"},
      {"climbing out", "../../x.wav", ".._.._x.wav"},
      {"all nine", "\"*/:<>?\\|.wav", "_________.wav"},
      {"leading space", " pad.wav", "pad.wav"},
      {"trailing space", "pad.wav ", "pad.wav"},
      {"unicode white space at both ends", "\xC2\xA0pad.wav\xE3\x80\x80", "pad.wav"},
      {"only white space", " \t ", "download"},
      {"empty", "", "download"},
      {"only replaced characters stay as underscores", "//", "__"},
      {"control characters kept", "a\x01\x7F.wav", "a\x01\x7F.wav"},
      {"other scripts kept", "звук ÜBER.wav", "звук ÜBER.wav"},
      {"full-width solidus is not a separator",
       "a\xEF\xBC\x8F"
       "b.wav",
       "a\xEF\xBC\x8F"
       "b.wav"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_filename(c.input), c.expected) << c.name;
}

TEST(ValidateDownloadFile, ChecksTheTypeBeforeTheSize) {
  struct Case {
    const char* name;
    std::string filename;
    std::uint64_t size;
    const char* expected_error;  // nullptr when the file is accepted
  };
  // The check looks at the name as given, not as cleaned: "pad.wav " is refused although
  // sanitize_filename would trim it to "pad.wav". The limit itself is still accepted. In the last
  // case both type and size are wrong, and the type error has to win.
  const Case cases[] = {
      {"upper-case extension", "Kick.WAV", 10, nullptr},
      {"separators do not matter", "a/b:c.wav", 10, nullptr},
      {"climbing name", "../../x.wav", 10, nullptr},
      {"nothing but the extension", ".wav", 10, nullptr},
      {"leading space", " pad.wav", 10, nullptr},
      {"trailing space", "pad.wav ", 10, "File type not allowed"},
      {"aif is not aiff", "loop.aif", 10, "File type not allowed"},
      {"aiff", "loop.AIFF", 10, nullptr},
      {"zip", "pack.zip", 10, nullptr},
      {"vstpreset", "lead.vstpreset", 10, nullptr},
      {"aupreset", "lead.aupreset", 10, nullptr},
      {"midi", "groove.MIDI", 10, nullptr},
      {"no extension", "kick", 10, "File type not allowed"},
      {"extension in the middle", "kick.wav.exe", 10, "File type not allowed"},
      {"exactly the maximum", "big.wav", kMaxDownloadBytes, nullptr},
      {"one byte more", "big.wav", kMaxDownloadBytes + 1, "File too large"},
      {"wrong type and too large", "setup.exe", kMaxDownloadBytes + 1, "File type not allowed"},
  };
  for (const auto& c : cases) {
    const auto result = validate_download_file(c.filename, c.size);
    if (c.expected_error == nullptr) {
      // The streamed text is evaluated only if the expectation fails, so error() is not called on
      // a result that is ok.
      EXPECT_TRUE(result.ok()) << c.name << ": " << result.error();
    } else {
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), c.expected_error) << c.name;
    }
  }
}

TEST(WriteDownloadFile, WritesUnderTheCleanedNameDirectlyInTheFolder) {
  struct Case {
    const char* given;
    const char* written;
  };
  const Case cases[] = {
      {"Kick.WAV", "Kick.WAV"}, {"a/b:c.wav", "a_b_c.wav"}, {"../../x.wav", ".._.._x.wav"},
      {" pad.wav", "pad.wav"},  {".wav", ".wav"},
  };
  for (const auto& c : cases) {
    // A fresh app for each case keeps the folder listings below down to the one file just written.
    TestApp t;
    const std::string content = std::string("content of ") + c.given;
    const auto reply = write_download_file(t.app, c.given, bytes_of(content));
    ASSERT_TRUE(reply.ok()) << c.given << ": " << reply.error();
    EXPECT_EQ(*reply, (t.default_folder() / c.written).string()) << c.given;
    EXPECT_EQ(read_text(t.default_folder() / c.written), content) << c.given;
    // Nothing lands anywhere but in the download folder, and no temporary file stays.
    EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{c.written}) << c.given;
    EXPECT_EQ(names_in(t.downloads()), std::vector<std::string>{"Vossel Rovaru"}) << c.given;
  }
}

TEST(WriteDownloadFile, ReplacesAnExistingFileAndWritesEmptyFiles) {
  TestApp t;
  // The old content is longer than the new, so a write that did not shorten the file would leave a
  // visible tail.
  ASSERT_TRUE(write_download_file(t.app, "loop.wav", bytes_of("a longer old content")).ok());
  ASSERT_TRUE(write_download_file(t.app, "loop.wav", bytes_of("new")).ok());
  EXPECT_EQ(read_text(t.default_folder() / "loop.wav"), "new");

  // No bytes at all is a valid download: it must leave an empty file, neither an error nor the old
  // content.
  ASSERT_TRUE(write_download_file(t.app, "loop.wav", {}).ok());
  EXPECT_EQ(stdfs::file_size(t.default_folder() / "loop.wav"), 0u);
  EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{"loop.wav"});
}

TEST(WriteDownloadFile, RejectedNameOnFirstUseSavesNoFolder) {
  TestApp t;
  const auto reply = write_download_file(t.app, "setup.exe", bytes_of("MZ"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "File type not allowed");
  // Finding the folder on first use would save it in the settings. That no settings file exists
  // shows that the name was refused before the folder was looked up.
  EXPECT_FALSE(stdfs::exists(t.settings_file()));
  EXPECT_FALSE(stdfs::exists(t.default_folder()));
}

TEST(WriteDownloadFile, FolderPathHoldingARegularFileGivesTheSystemText) {
  TestApp t;
  const stdfs::path in_the_way = t.home / "not-a-folder";
  write_file(in_the_way, "plain file");
  t.write_settings(settings_for_folder(in_the_way.string()));
  const auto reply = write_download_file(t.app, "kick.wav", bytes_of("x"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), store_error(ENOTDIR));
  EXPECT_EQ(read_text(in_the_way), "plain file");
}

TEST(WriteDownloadFile, CreatesMissingFoldersAndJoinsWithOneSeparator) {
  TestApp t;
  const stdfs::path folder = t.home / "deep" / "er" / "Samples";
  // The setting ends in a slash and three levels of the path are missing. The reply must still
  // hold a single slash before the name.
  t.write_settings(settings_for_folder(folder.string() + "/"));
  const auto reply = write_download_file(t.app, "kick.wav", bytes_of("x"));
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, folder.string() + "/kick.wav");
  EXPECT_EQ(read_text(folder / "kick.wav"), "x");
}

TEST(WriteDownloadFile, TargetThatIsAFolderFailsAndLeavesNothingBehind) {
  TestApp t;
  // A directory already holds the target's name, so the new file cannot take its place. The
  // listing below shows that the content written up to then was removed.
  stdfs::create_directories(t.default_folder() / "kick.wav");
  const auto reply = write_download_file(t.app, "kick.wav", bytes_of("x"));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), store_error(EISDIR));
  EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{"kick.wav"});
  EXPECT_TRUE(stdfs::is_directory(t.default_folder() / "kick.wav"));
}

TEST(WriteDownloadFile, WriteFailingHalfwayKeepsTheOldFileAndRemovesItsTemporary) {
  TestApp t;
  ASSERT_TRUE(write_download_file(t.app, "loop.wav", bytes_of("old")).ok());
  const std::vector<std::uint8_t> large(64 * 1024, 7);
  // The starting error marks a reply that was never assigned; it would fail the comparison below.
  Result<std::string> reply = fail("not run");
  {
    // The content is 65'536 bytes and the limit 4'096, so the write starts well and then fails
    // with EFBIG. The block lifts the limit again before the checks.
    const FileSizeLimit limit(4096);
    reply = write_download_file(t.app, "loop.wav", large);
  }
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), store_error(EFBIG));
  EXPECT_EQ(read_text(t.default_folder() / "loop.wav"), "old");
  EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{"loop.wav"});
}

TEST(WriteDownloadFile, WriterKilledHalfwayLeavesTheOldFileAndNoTemporary) {
  TestApp t;
  ASSERT_TRUE(write_download_file(t.app, "loop.wav", bytes_of("old")).ok());
  const std::vector<std::uint8_t> large(64 * 1024, 7);
  // A killed writer runs no cleanup. That nothing is left over must therefore come from the way
  // the temporary is made, not from code that removes it afterwards.
  testing::run_killed_halfway([&] { (void)write_download_file(t.app, "loop.wav", large); });
  EXPECT_EQ(read_text(t.default_folder() / "loop.wav"), "old");
  EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{"loop.wav"});
}

TEST(WriteDownloadFile, FirstWriteOfARunRemovesTemporariesThatEndedRunsLeft) {
  TestApp t;
  // The process id inside a temporary's name decides its fate. One from an ended process can be
  // removed; one from a running process, here this test's own, may still be in use and has to
  // stay. "notes.part" shares only the ending and must not be touched.
  const std::string ended = std::to_string(testing::ended_process_id());
  const std::string running = std::to_string(::getpid());
  const std::string stale = ".kick.wav." + ended + ".0.part";
  const std::string in_progress = ".snare.wav." + running + ".0.part";
  write_file(t.default_folder() / stale, "partial");
  write_file(t.default_folder() / in_progress, "being written");
  write_file(t.default_folder() / "notes.part", "a user's file");

  ASSERT_TRUE(write_download_file(t.app, "hat.wav", bytes_of("x")).ok());
  EXPECT_EQ(names_in(t.default_folder()),
            (std::vector<std::string>{in_progress, "hat.wav", "notes.part"}));
}

TEST(WriteDownloadFile, ReplacesAWritableFileInAFolderThatRefusesNewFiles) {
  TestApp t;
  ASSERT_TRUE(write_download_file(t.app, "loop.wav", bytes_of("old and longer")).ok());
  // Without write permission on the folder no entry can be added or renamed, so the usual way over
  // a temporary is closed. The existing file is still writable and can be replaced in place.
  ASSERT_EQ(::chmod(t.default_folder().c_str(), 0555), 0);
  Result<std::string> replaced = fail("not run");
  Result<std::string> created = fail("not run");
  {
    const testing::PermissionChecksOnThisThread checked;
    // Mode bits do not stop a privileged user such as root. This probe proves that the folder
    // really refuses new files here; otherwise the two writes below would show nothing.
    ASSERT_LT(::open((t.default_folder() / "probe").c_str(), O_WRONLY | O_CREAT, 0644), 0)
        << "the folder still takes new files on this thread";
    replaced = write_download_file(t.app, "loop.wav", bytes_of("new"));
    // A new name needs a new directory entry, so this write has no way round the refusal and must
    // report EACCES.
    created = write_download_file(t.app, "kick.wav", bytes_of("new"));
  }
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(read_text(t.default_folder() / "loop.wav"), "new");
  ASSERT_FALSE(created.ok());
  EXPECT_EQ(created.error(), store_error(EACCES));
  EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{"loop.wav"});
}

// A link in the download folder may lead anywhere; a download replaces the link itself and
// never writes into the file it leads to.
TEST(WriteDownloadFile, ReplacesALinkRatherThanWritingThroughIt) {
  TestApp t;
  const stdfs::path elsewhere = t.home / "keep.txt";
  write_file(elsewhere, "keep");
  stdfs::create_directories(t.default_folder());
  stdfs::create_symlink(elsewhere, t.default_folder() / "loop.wav");
  ASSERT_TRUE(write_download_file(t.app, "loop.wav", bytes_of("sample")).ok());
  // is_symlink looks at the entry itself, while reading would pass through a link. Only together
  // do these checks show that the link is gone and its target unchanged.
  EXPECT_FALSE(stdfs::is_symlink(t.default_folder() / "loop.wav"));
  EXPECT_EQ(read_text(t.default_folder() / "loop.wav"), "sample");
  EXPECT_EQ(read_text(elsewhere), "keep");
}

TEST(WriteDownloadFile, ConcurrentWritesOfOneNameEndWithOneCompleteFile) {
  TestApp t;
  // Settles and saves the folder before the threads start, so that first use is no part of the
  // race.
  ASSERT_TRUE(get_download_folder_sync(t.app).ok());
  constexpr std::size_t kSize = 256 * 1024;
  constexpr int kWriters = 4;
  constexpr int kRounds = 4;

  std::atomic<bool> writing{true};
  // Only the lister touches this vector while it runs; the test reads it after joining that
  // thread.
  std::vector<std::string> listing_faults;
  // The listing runs all the while: it must never see the sample with only part of its bytes,
  // nor any file under another name.
  std::thread lister([&] {
    while (writing.load()) {
      const auto files = list_download_folder_files(t.app);
      if (!files) {
        listing_faults.push_back(files.error());
        continue;
      }
      for (const auto& file : *files) {
        if (file.filename != "same.wav" || file.size != kSize) {
          listing_faults.push_back(file.filename + " of " + std::to_string(file.size));
        }
      }
    }
  });
  std::vector<std::thread> writers;
  // One slot for each writer, allocated in advance, so the threads can store their errors without
  // a lock.
  std::vector<std::string> write_faults(kWriters);
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Each writer has its own letter, 'a' to 'd', so a file mixed from two writes would show.
      const std::vector<std::uint8_t> content(kSize, static_cast<std::uint8_t>('a' + w));
      for (int round = 0; round < kRounds; ++round) {
        const auto reply = write_download_file(t.app, "same.wav", content);
        if (!reply) write_faults[static_cast<std::size_t>(w)] = reply.error();
      }
    });
  }
  for (auto& writer : writers) writer.join();
  // The flag falls only after the writers have ended, so the listing runs alongside all 16 writes.
  // The lister must be joined before its faults are read.
  writing = false;
  lister.join();

  for (const auto& fault : write_faults) EXPECT_EQ(fault, "");
  EXPECT_EQ(listing_faults, std::vector<std::string>{});
  EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{"same.wav"});
  const std::string final_content = read_text(t.default_folder() / "same.wav");
  ASSERT_EQ(final_content.size(), kSize);
  EXPECT_GE(final_content.front(), 'a');
  EXPECT_LT(final_content.front(), 'a' + kWriters);
  // Which writer comes last is open. The file is whole if its first letter fills all of its bytes.
  EXPECT_EQ(std::count(final_content.begin(), final_content.end(), final_content.front()),
            static_cast<std::ptrdiff_t>(kSize));
}

// The road's side of a streamed write, as a thread that sends `chunks` and then ends the
// transfer the way `ending` says.
enum class Ending { complete, cut };

// The thread keeps its own share of the channel and its own chunks, so it does not depend on the
// caller's variables. The caller has to join it.
std::thread send_in_chunks(std::shared_ptr<ByteChannel> channel,
                           std::vector<std::vector<std::uint8_t>> chunks, Ending ending) {
  return std::thread([channel = std::move(channel), chunks = std::move(chunks), ending] {
    // As the server does, the road stops when the queue is full and goes on when told.
    std::mutex lock;
    std::condition_variable told;
    bool room = true;
    for (const auto& chunk : chunks) {
      std::unique_lock guard(lock);
      told.wait(guard, [&] { return room; });
      // Cleared before the push, because the callback may run before push returns. Clearing it
      // afterwards could wipe out that signal, and the next round would wait forever. The lock is
      // released as well, since the callback takes it.
      room = false;
      guard.unlock();
      const auto taken = channel->push(chunk, [&] {
        std::lock_guard woken(lock);
        room = true;
        told.notify_all();
      });
      // Nobody reads any more, so the remaining chunks are dropped. The transfer is still ended
      // below.
      if (taken == ByteChannel::Taken::unwanted) break;
      // The queue took the chunk and has room for more, so the next round need not wait. With the
      // remaining outcome the flag stays down until the callback raises it.
      if (taken == ByteChannel::Taken::queued) {
        guard.lock();
        room = true;
      }
    }
    if (ending == Ending::complete) {
      channel->complete();
    } else {
      channel->cut("the transfer ended before all of its bytes had arrived");
    }
  });
}

// Writes through the streamed command what the road sends, over `announced` bytes.
Result<std::string> write_streamed(App& app, std::string_view filename, std::uint64_t announced,
                                   std::vector<std::vector<std::uint8_t>> chunks, Ending ending) {
  auto channel = std::make_shared<ByteChannel>(announced);
  std::thread road = send_in_chunks(channel, std::move(chunks), ending);
  Result<std::string> reply = fail("not run");
  {
    // The reader's block ends before the join. A road still waiting for room has to learn that
    // nobody reads; joining it while the reader lived could wait forever.
    IncomingBytes incoming(channel);
    reply = write_download_file(app, filename, incoming);
  }
  road.join();
  return reply;
}

// Chunks of `count` bytes each, numbered by their first byte so that a misordered file shows.
std::vector<std::vector<std::uint8_t>> numbered_chunks(std::size_t chunks, std::size_t count) {
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t i = 0; i < chunks; ++i) {
    // The number wraps after 256 chunks. The tests send 64 at most, so each chunk keeps a number
    // of its own.
    out.emplace_back(count, static_cast<std::uint8_t>(i));
  }
  return out;
}

std::string joined(const std::vector<std::vector<std::uint8_t>>& chunks) {
  std::string text;
  for (const auto& chunk : chunks) text.append(chunk.begin(), chunk.end());
  return text;
}

// Runs the streamed tests once with unnamed temporaries where the system offers them and once with
// named ones, since cleaning up differs between the two.
class StreamedWrite : public ::testing::TestWithParam<fs::UnnamedTemporaries> {
 protected:
  void SetUp() override { fs::set_unnamed_temporaries_for_testing(GetParam()); }
  // The setting outlives the test that made it, so it is put back for the tests that follow.
  void TearDown() override {
    fs::set_unnamed_temporaries_for_testing(fs::UnnamedTemporaries::used_where_possible);
  }
};

TEST_P(StreamedWrite, LandsWholeAndReplacesTheOldFileOnlyAtTheEnd) {
  TestApp t;
  ASSERT_TRUE(write_download_file(t.app, "pack.wav", bytes_of("old")).ok());
  // More than the queue between road and command holds, so that the road has to wait.
  const auto chunks = numbered_chunks(40, 512 * 1024);
  const std::uint64_t size = 40 * 512 * 1024;
  const auto reply = write_streamed(t.app, "pack.wav", size, chunks, Ending::complete);
  ASSERT_TRUE(reply.ok()) << reply.error();
  EXPECT_EQ(*reply, (t.default_folder() / "pack.wav").string());
  // EXPECT_EQ would print both texts on a failure, here 20 MiB each; a plain comparison keeps the
  // output readable.
  EXPECT_TRUE(read_text(t.default_folder() / "pack.wav") == joined(chunks));
  EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{"pack.wav"});
}

TEST_P(StreamedWrite, CutOrMiscountedTransferLeavesTheOldFileAndNothingElse) {
  struct Case {
    const char* name;
    std::uint64_t announced;
    std::size_t chunks_sent;
    Ending ending;
    std::string expected_error;
  };
  constexpr std::size_t kChunk = 64 * 1024;
  // Four chunks of 65'536 bytes make 262'144. Announcing one more makes the end come too early,
  // and announcing one less makes the last chunk too long. In the second case all bytes arrive but
  // the transfer is cut, and without a proper end even a full count must not replace the old file.
  const Case cases[] = {
      {"cut halfway", 8 * kChunk, 4, Ending::cut,
       "The call's bytes could not be read: the transfer ended before all of its bytes had "
       "arrived"},
      {"cut after the last byte, before the end", 4 * kChunk, 4, Ending::cut,
       "The call's bytes could not be read: the transfer ended before all of its bytes had "
       "arrived"},
      {"fewer bytes than announced", 4 * kChunk + 1, 4, Ending::complete,
       "The call's bytes could not be read: the call sent 262144 of the 262145 bytes that its "
       "table announced"},
      {"more bytes than announced", 4 * kChunk - 1, 4, Ending::complete,
       "The call's bytes could not be read: the call sent more bytes than its table announced"},
  };
  for (const auto& c : cases) {
    TestApp t;
    ASSERT_TRUE(write_download_file(t.app, "loop.wav", bytes_of("old")).ok());
    const auto reply = write_streamed(t.app, "loop.wav", c.announced,
                                      numbered_chunks(c.chunks_sent, kChunk), c.ending);
    ASSERT_FALSE(reply.ok()) << c.name;
    EXPECT_EQ(reply.error(), c.expected_error) << c.name;
    EXPECT_EQ(read_text(t.default_folder() / "loop.wav"), "old") << c.name;
    EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{"loop.wav"}) << c.name;
  }
}

TEST_P(StreamedWrite, SinkDroppedOrMiscountedLeavesNothingBehind) {
  TestApp t;
  ASSERT_TRUE(write_download_file(t.app, "loop.wav", bytes_of("old")).ok());
  {
    auto sink = DownloadSink::open(t.app, "loop.wav", 10);
    ASSERT_TRUE(sink.ok()) << sink.error();
    ASSERT_TRUE(sink->write(bytes_of("halfway")).ok());
  }
  EXPECT_EQ(read_text(t.default_folder() / "loop.wav"), "old");
  EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{"loop.wav"});

  auto short_sink = DownloadSink::open(t.app, "loop.wav", 10);
  ASSERT_TRUE(short_sink.ok()) << short_sink.error();
  ASSERT_TRUE(short_sink->write(bytes_of("nine byte")).ok());
  // commit takes the sink as an rvalue and so uses it up. With 9 of 10 bytes it must refuse, and
  // the old file stays.
  const auto committed = std::move(*short_sink).commit();
  ASSERT_FALSE(committed.ok());
  EXPECT_EQ(committed.error(), "the call sent 9 of the 10 bytes that its table announced");
  EXPECT_EQ(read_text(t.default_folder() / "loop.wav"), "old");
  EXPECT_EQ(names_in(t.default_folder()), std::vector<std::string>{"loop.wav"});

  auto long_sink = DownloadSink::open(t.app, "loop.wav", 3);
  ASSERT_TRUE(long_sink.ok()) << long_sink.error();
  // Too many bytes are noticed by the write itself, 4 against an announced 3, without waiting for
  // commit.
  const auto over = long_sink->write(bytes_of("four"));
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error(), "the call sent more bytes than its table announced");
}

INSTANTIATE_TEST_SUITE_P(Temporaries, StreamedWrite,
                         ::testing::Values(fs::UnnamedTemporaries::used_where_possible,
                                           fs::UnnamedTemporaries::never_used),
                         [](const auto& param_info) {
                           // Names the two runs, so that a failure tells which kind of temporary
                           // was in use. GoogleTest takes only letters, digits and underscores
                           // here.
                           return param_info.param == fs::UnnamedTemporaries::never_used
                                      ? std::string("NamedTemporary")
                                      : std::string("UnnamedTemporary");
                         });

TEST(DownloadSink, ChecksBeforeAnyByteIsWritten) {
  struct Case {
    const char* name;
    std::string filename;
    std::uint64_t announced;
    std::string expected_error;
  };
  // The length 13 keeps the bytes behind the NUL, which a plain literal would lose. That name ends
  // in .wav and would pass the type check, yet a system call would read it as "pack", so it needs
  // a refusal of its own.
  const Case cases[] = {
      {"type", "setup.exe", 2, "File type not allowed"},
      {"type before size", "setup.exe", kMaxDownloadBytes + 1, "File type not allowed"},
      {"one byte over the limit", "pack.wav", kMaxDownloadBytes + 1, "File too large"},
      {"a name holding a NUL", std::string("pack\0.exe.wav", 13), 2, "Invalid file name"},
  };
  for (const auto& c : cases) {
    TestApp t;
    const auto sink = DownloadSink::open(t.app, c.filename, c.announced);
    ASSERT_FALSE(sink.ok()) << c.name;
    EXPECT_EQ(sink.error(), c.expected_error) << c.name;
    // A refusal must come before the folder is created.
    EXPECT_FALSE(stdfs::exists(t.default_folder())) << c.name;
  }
  // At the limit itself the sink opens.
  TestApp t;
  // The size is only announced: no byte follows, and the sink is dropped without a commit.
  auto at_limit = DownloadSink::open(t.app, "pack.wav", kMaxDownloadBytes);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
}

TEST(DownloadSink, RefusedCallStopsTheRoadFromWaiting) {
  // The command refuses before reading a byte; the road, which sends more than the queue holds,
  // must learn that nobody reads and drop the rest instead of waiting forever.
  TestApp t;
  const auto reply =
      write_streamed(t.app, "setup.exe", 64u << 20, numbered_chunks(64, 1 << 20), Ending::complete);
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error(), "File type not allowed");
  EXPECT_FALSE(stdfs::exists(t.default_folder()));
}

}  // namespace
}  // namespace vossel
