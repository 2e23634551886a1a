#include "commands/upload.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/file_system.h"
#include "commands/file_types.h"
#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using testing::TestApp;
using testing::write_file;

std::string outcome(App& app, const std::string& path) {
  auto result = read_local_file_for_upload(app, path);
  return result ? "ok " + result->filename + " " + result->mime_type.value_or("(none)")
                : result.error();
}

// A file of the given length whose content is a hole, so that no real data is written.
void make_sparse(const stdfs::path& file, std::uint64_t size) {
  write_file(file, "");
  ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0);
}

// Every byte this process has read through read() and its kin so far ("rchar"), whatever the
// source.
std::uint64_t bytes_read_by_this_process() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value) {
    if (name == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

TEST(ReadLocalFileForUpload, ChecksRunInOrderOnTheCanonicalPath) {
  TestApp t;
  const stdfs::path downloads = t.downloads();
  write_file(downloads / "KICK.WAV", "RIFF");
  write_file(downloads / "loop.aiff", "FORM");
  write_file(downloads / "loop.aif", "FORM");
  write_file(downloads / "notes.txt", "hello");
  write_file(downloads / "snare.mid", "MThd");
  write_file(downloads / "preset.vstpreset", "VST3");
  write_file(downloads / "a:b?.wav", "RIFF");
  write_file(downloads / " pad.wav", "RIFF");
  write_file(downloads / "\xff\xfe.wav", "RIFF");
  write_file(t.home / ".ssh/id.wav", "secret");
  stdfs::create_directories(downloads / "Kits.wav");
  stdfs::create_symlink(t.home / ".ssh/id.wav", downloads / "innocent.wav");
  stdfs::create_symlink(downloads / "notes.txt", downloads / "a.wav");
  stdfs::create_symlink(downloads / "KICK.WAV", downloads / "alias.txt");
  ASSERT_EQ(::mkfifo((downloads / "pipe.wav").c_str(), 0600), 0);

  struct Case {
    const char* name;
    std::string path;
    std::string expected;
  } const cases[] = {
      {"capitals kept, type from lower case", (downloads / "KICK.WAV").string(),
       "ok KICK.WAV audio/wav"},
      {"trailing newline and spaces trimmed", "  " + (downloads / "KICK.WAV").string() + "\n",
       "ok KICK.WAV audio/wav"},
      {"dot segments resolved", (downloads / "../Downloads/./loop.aiff").string(),
       "ok loop.aiff audio/aiff"},
      {"midi", (downloads / "snare.mid").string(), "ok snare.mid audio/midi"},
      {"preset has no audio type", (downloads / "preset.vstpreset").string(),
       "ok preset.vstpreset application/octet-stream"},
      {"name is sanitized", (downloads / "a:b?.wav").string(), "ok a_b_.wav audio/wav"},
      {"sanitizing trims the name", (downloads / " pad.wav").string(), "ok pad.wav audio/wav"},
      {"link is judged by its target's name", (downloads / "alias.txt").string(),
       "ok KICK.WAV audio/wav"},
      {"empty", "", "Empty path"},
      {"white space only", " \t\n\xE2\x80\x83", "Empty path"},
      {"missing file comes before the guard", (t.home / ".ssh/missing.wav").string(),
       "File not found"},
      {"missing under a system folder", "/etc/vossel-missing.wav", "File not found"},
      {"link into .ssh", (downloads / "innocent.wav").string(), "Path not allowed"},
      {"system file", "/etc/hostname", "Path not allowed"},
      {"folder inside an allowed root", (downloads / "Kits.wav").string(), "Not a file"},
      {"pipe without a writer is refused, not waited on", (downloads / "pipe.wav").string(),
       "Not a file"},
      {"link named .wav to a text file", (downloads / "a.wav").string(),
       "File type not allowed for upload"},
      {"aif is not aiff", (downloads / "loop.aif").string(), "File type not allowed for upload"},
      {"not a sample", (downloads / "notes.txt").string(), "File type not allowed for upload"},
      {"name that is not UTF-8 becomes file", (downloads / "\xff\xfe.wav").string(),
       "File type not allowed for upload"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(t.app, c.path), c.expected) << c.name;
}

TEST(ReadLocalFileForUpload, RelativePathsResolveAgainstTheWorkingFolder) {
  TestApp t;
  write_file(t.downloads() / "kick.wav", "RIFF");
  const stdfs::path previous = stdfs::current_path();
  stdfs::current_path(t.home);
  const std::string result = outcome(t.app, "Downloads/kick.wav");
  stdfs::current_path(previous);
  EXPECT_EQ(result, "ok kick.wav audio/wav");
}

TEST(ReadLocalFileForUpload, ReturnsTheWholeContent) {
  TestApp t;
  std::string content = "RIFF";
  for (int value = 0; value < 256; ++value) content.push_back(static_cast<char>(value));
  write_file(t.downloads() / "kick.wav", content);

  auto payload = read_local_file_for_upload(t.app, (t.downloads() / "kick.wav").string());
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(std::string(payload->bytes.begin(), payload->bytes.end()), content);
  EXPECT_TRUE(
      render_json(*payload).starts_with(R"({"filename":"kick.wav","bytes":[82,73,70,70,0,1,2,)"));
}

TEST(ReadLocalFileForUpload, EmptyFileGivesAnEmptyArray) {
  TestApp t;
  write_file(t.downloads() / "silence.wav", "");
  auto payload = read_local_file_for_upload(t.app, (t.downloads() / "silence.wav").string());
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(render_json(*payload),
            R"({"filename":"silence.wav","bytes":[],"mime_type":"audio/wav"})");
}

TEST(ReadLocalFileForUpload, SizeLimitIsCheckedBeforeReading) {
  TestApp t;
  const stdfs::path largest = t.downloads() / "largest.wav";
  const stdfs::path too_large = t.downloads() / "too-large.wav";
  make_sparse(largest, kMaxDownloadBytes);
  make_sparse(too_large, kMaxDownloadBytes + 1);

  // The file's size is a hole, so reading it costs little time; what tells a read from no read is
  // the count of bytes the process has read.
  const std::uint64_t read_before = bytes_read_by_this_process();
  EXPECT_EQ(outcome(t.app, too_large.string()), "File too large \u2014 maximum 500 MB per file.");
  EXPECT_LT(bytes_read_by_this_process() - read_before, 1024u * 1024u);

  auto payload = read_local_file_for_upload(t.app, largest.string());
  ASSERT_TRUE(payload) << payload.error();
  EXPECT_EQ(payload->bytes.size(), kMaxDownloadBytes);
}

// The guard judges the file's canonical path; what is then read must be that same file. Another
// thread swaps the name between a sample and a link to a file outside the user's folders for
// the whole time, so that every window between the check and the read is tried many times.
//
// When the swapper runs is the scheduler's choice: on a loaded machine it can sleep through
// thousands of reads, all of which then meet the same state of the name. So the reads go on until
// a fixed number of them have passed the guard, that is, found the sample in place when its path
// was judged, which is when a swap can land between the check and the open. That count, not a
// number of reads or a time, is what the test needs, and it is reached on any machine.
TEST(ReadLocalFileForUpload, NeverReturnsAFileOtherThanTheOneTheGuardApproved) {
  TestApp t;
  const stdfs::path sample = t.downloads() / "x.wav";
  const stdfs::path outside = t.root.path() / "outside/secret.wav";
  write_file(outside, "OUTSIDE");
  write_file(sample, "INSIDE");
  const std::string outside_refusal =
      "File must be in your user folders (Downloads, Documents, Desktop, etc.)";
  ASSERT_EQ(outcome(t.app, outside.string()), outside_refusal);

  const stdfs::path staged_file = t.downloads() / "staged-file";
  const stdfs::path staged_link = t.downloads() / "staged-link";
  std::atomic<bool> swapping{true};
  const auto stage_file = [&] {
    const int fd = ::open(staged_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      (void)!::write(fd, "INSIDE", 6);
      ::close(fd);
    }
  };
  // The next file and link are made while the sample is in place, so that most reads are judged
  // on the sample and then meet a swap to the link at any later moment.
  std::thread swapper([&] {
    stage_file();
    while (swapping.load()) {
      ::rename(staged_file.c_str(), sample.c_str());
      ::symlink(outside.c_str(), staged_link.c_str());
      stage_file();
      ::rename(staged_link.c_str(), sample.c_str());
    }
  });
  constexpr int kReadsPastTheGuard = 300;
  // Only a swapper that never runs again leaves the loop by this cap: minutes of reads.
  constexpr long kMostReads = 10'000'000;
  int past_the_guard = 0;
  long reads = 0;
  std::vector<std::string> wrong_reads;
  std::set<std::string> refusals;
  for (; past_the_guard < kReadsPastTheGuard && reads < kMostReads; ++reads) {
    auto payload = read_local_file_for_upload(t.app, sample.string());
    if (!payload) {
      refusals.insert(payload.error());
      if (payload.error() != outside_refusal) {
        ++past_the_guard;
      } else {
        // The link is in place until the swapper runs again; on a loaded machine a reader that
        // kept the processor would only keep it from running.
        std::this_thread::yield();
      }
      continue;
    }
    ++past_the_guard;
    const std::string content(payload->bytes.begin(), payload->bytes.end());
    if (content != "INSIDE" && wrong_reads.size() < 5) wrong_reads.push_back(content);
  }
  swapping = false;
  swapper.join();
  EXPECT_EQ(past_the_guard, kReadsPastTheGuard) << "after " << reads << " reads";
  EXPECT_EQ(wrong_reads, std::vector<std::string>{});
  // The swap only ever costs a refusal: by the guard when it saw the link, or after it when the
  // link was there by the time of opening.
  const std::set<std::string> expected_refusals = {outside_refusal, "File was moved or replaced"};
  for (const auto& refusal : refusals) EXPECT_TRUE(expected_refusals.contains(refusal)) << refusal;

  // With the sample back in place and the swapping over, a read succeeds.
  stdfs::remove(sample);
  write_file(sample, "INSIDE");
  EXPECT_EQ(outcome(t.app, sample.string()), "ok x.wav audio/wav");
}

// A road that sends the bytes later reads them from the opened file: whatever takes its name
// after the checks, a link to a file outside the user's folders or another file, is never what
// it sends.
TEST(OpenLocalFileForUpload, GivesTheCheckedFileEvenAfterItsNameWasGivenAway) {
  struct Case {
    const char* name;
    std::function<void(const stdfs::path& sample, const stdfs::path& outside)> swap;
  };
  const Case cases[] = {
      {"a link to a file outside",
       [](const stdfs::path& sample, const stdfs::path& outside) {
         const stdfs::path link = sample.parent_path() / "staged-link";
         stdfs::create_symlink(outside, link);
         stdfs::rename(link, sample);
       }},
      {"another file",
       [](const stdfs::path& sample, const stdfs::path&) {
         const stdfs::path other = sample.parent_path() / "staged-file";
         write_file(other, "OTHER!");
         stdfs::rename(other, sample);
       }},
      {"the name removed",
       [](const stdfs::path& sample, const stdfs::path&) { stdfs::remove(sample); }},
  };
  for (const auto& c : cases) {
    TestApp t;
    const stdfs::path sample = t.downloads() / "x.wav";
    const stdfs::path outside = t.root.path() / "outside/secret.wav";
    write_file(outside, "OUTSIDE");
    write_file(sample, "INSIDE");
    auto opened = open_local_file_for_upload(t.app, sample.string());
    ASSERT_TRUE(opened) << c.name << ": " << opened.error();
    EXPECT_EQ(opened->filename, "x.wav") << c.name;
    EXPECT_EQ(opened->mime_type, "audio/wav") << c.name;
    ASSERT_EQ(opened->size, 6u) << c.name;
    c.swap(sample, outside);
    std::vector<std::uint8_t> read(16);
    auto count = fs::read_at(*opened->file, 0, read);
    ASSERT_TRUE(count) << c.name << ": " << count.error();
    EXPECT_EQ(std::string(read.begin(), read.begin() + static_cast<long>(*count)), "INSIDE")
        << c.name;
  }
}

TEST(ValidateUploadFilename, UsesTheFullLowerCaseName) {
  struct Case {
    const char* name;
    bool accepted;
  } const cases[] = {
      {"KICK.WAV", true},
      {"loop.aiff", true},
      {"loop.aif", false},
      {".wav", true},
      {"wav", false},
      {"", false},
      {"set.ZIP", true},
      {"x.AUPRESET", true},
      {"tune.midi", true},
      {"kick.wav ", false},
      {"kick.wav.txt", false},
      {"SNARE.MP3", true},
      {"\xC3\x89T\xC3\x89.FLAC", true},
  };
  for (const auto& c : cases) {
    auto result = validate_upload_filename(c.name);
    EXPECT_EQ(result.ok(), c.accepted) << c.name;
    if (!result) {
      EXPECT_EQ(result.error(), "File type not allowed for upload");
    }
  }
}

// The reply must be exactly what a general JSON library writes for the same record, byte for
// byte, including every escape in the name.
TEST(RenderJson, MatchesAGeneralJsonWriter) {
  std::vector<std::uint8_t> every_value;
  for (int value = 0; value < 256; ++value) every_value.push_back(static_cast<std::uint8_t>(value));
  std::vector<std::uint8_t> descending(every_value.rbegin(), every_value.rend());

  const LocalFilePayload cases[] = {
      {"kick.wav", {}, "audio/wav"},
      {"kick.wav", {0}, "audio/wav"},
      {"kick.wav", {255}, std::nullopt},
      {"kick.wav", {9, 10, 99, 100}, "audio/wav"},
      {"kick.wav", every_value, "audio/wav"},
      {"kick.wav", descending, "application/octet-stream"},
      {"say \"hi\" \\ back.wav", {1, 2}, "audio/wav"},
      {std::string("ctrl\x01\x1f\t\n\r\b\f\x7f", 13) + ".wav", {7}, "audio/wav"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xB5.flac", {200, 20, 2}, "audio/flac"},
      {"", {42}, std::nullopt},
  };
  for (const auto& payload : cases) {
    nlohmann::ordered_json expected;
    expected["filename"] = payload.filename;
    expected["bytes"] = payload.bytes;
    expected["mime_type"] = payload.mime_type ? nlohmann::ordered_json(*payload.mime_type)
                                              : nlohmann::ordered_json(nullptr);
    EXPECT_EQ(render_json(payload), expected.dump()) << payload.filename;
  }
}

// Large enough to cross the encoder's internal chunks and to take the path meant for
// full-size replies, checked against the plainest possible rendering.
TEST(RenderJson, LargeReplyMatchesAPlainRendering) {
  LocalFilePayload payload{"big.wav", {}, "audio/wav"};
  payload.bytes.resize(3 * 1024 * 1024 + 5);
  for (std::size_t i = 0; i < payload.bytes.size(); ++i) {
    payload.bytes[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
  }
  std::string expected = R"({"filename":"big.wav","bytes":[)";
  for (std::size_t i = 0; i < payload.bytes.size(); ++i) {
    if (i != 0) expected += ',';
    expected += std::to_string(payload.bytes[i]);
  }
  expected += R"(],"mime_type":"audio/wav"})";
  EXPECT_TRUE(render_json(payload) == expected);
}

}  // namespace
}  // namespace vossel
