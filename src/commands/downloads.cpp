#include "commands/downloads.h"

#include <filesystem>

#include "base/file_system.h"
#include "base/text.h"
#include "commands/download_folder.h"
#include "commands/file_types.h"

namespace vossel {
namespace {

bool is_replaced_character(char c) {
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

Result<void> validate_download_file(std::string_view filename, std::uint64_t size) {
  if (!has_allowed_extension(text::to_lower(filename))) return fail("File type not allowed");
  if (size > kMaxDownloadBytes) return fail("File too large");
  return {};
}

std::string sanitize_filename(std::string_view filename) {
  // The replaced characters are all ASCII, and in UTF-8 no byte of a longer sequence is ASCII,
  // so replacing bytes replaces exactly those characters.
  std::string cleaned(filename);
  for (char& c : cleaned) {
    if (is_replaced_character(c)) c = '_';
  }
  const std::string_view trimmed = text::trim(cleaned);
  if (trimmed.empty()) return "download";
  return std::string(trimmed);
}

Result<std::string> write_download_file(App& app, std::string_view filename,
                                        std::span<const std::uint8_t> bytes) {
  if (fs::holds_nul(filename)) return fail("Invalid file name");
  if (auto valid = validate_download_file(filename, bytes.size()); !valid) return valid.failure();
  auto folder = get_download_folder_sync(app);
  if (!folder) return folder.failure();
  if (auto created = fs::create_folders(*folder); !created) return created.failure();
  app.remove_stale_temporaries_once(*folder);
  const std::string target = fs::join(*folder, sanitize_filename(filename));
  // The bytes go to a temporary file that is renamed over the target, so the listing and the
  // offline library never see a half-written sample, and two writes of the same name at once
  // end with one of them complete rather than with their bytes interleaved. A link of that name
  // is replaced, never written through: it could lead anywhere outside the download folder.
  if (auto written = fs::replace_file(target, bytes, fs::TargetLink::replace); !written) {
    return written.failure();
  }
  return text::lossy_utf8(target);
}

Result<DownloadSink> DownloadSink::open(App& app, std::string_view filename,
                                        std::uint64_t announced_size) {
  if (fs::holds_nul(filename)) return fail("Invalid file name");
  if (auto valid = validate_download_file(filename, announced_size); !valid) {
    return valid.failure();
  }
  auto folder = get_download_folder_sync(app);
  if (!folder) return folder.failure();
  if (auto created = fs::create_folders(*folder); !created) return created.failure();
  app.remove_stale_temporaries_once(*folder);
  std::string target = fs::join(*folder, sanitize_filename(filename));
  // A link of that name is replaced, never written through: it could lead anywhere outside the
  // download folder.
  auto file = fs::ReplacementFile::open(target, fs::TargetLink::replace);
  if (!file) return file.failure();
  return DownloadSink(std::move(*file), std::move(target), announced_size);
}

Result<void> DownloadSink::write(std::span<const std::uint8_t> chunk) {
  const std::uint64_t after = file_.written() + chunk.size();
  if (after > kMaxDownloadBytes) return fail("File too large");
  if (after > announced_) return fail("the call sent more bytes than its table announced");
  return file_.write(chunk);
}

Result<std::string> DownloadSink::commit() && {
  // The file leaves the sink here, so that a refused commit discards it at once.
  fs::ReplacementFile file = std::move(file_);
  if (file.written() != announced_) {
    return fail("the call sent " + std::to_string(file.written()) + " of the " +
                std::to_string(announced_) + " bytes that its table announced");
  }
  if (auto committed = file.commit(); !committed) return committed.failure();
  return text::lossy_utf8(target_);
}

Result<std::string> write_download_file(App& app, std::string_view filename, IncomingBytes& bytes) {
  auto sink = DownloadSink::open(app, filename, bytes.announced());
  if (!sink) return sink.failure();
  for (;;) {
    auto chunk = bytes.next();
    if (!chunk) return fail("The call's bytes could not be read: " + chunk.error());
    if (chunk->empty()) break;
    if (auto written = sink->write(*chunk); !written) return written.failure();
  }
  return std::move(*sink).commit();
}

}  // namespace vossel
