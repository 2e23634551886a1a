#include "commands/upload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "base/byte_array.h"
#include "base/file_system.h"
#include "base/json_writer.h"
#include "base/text.h"
#include "commands/download_listing.h"
#include "commands/downloads.h"
#include "commands/file_types.h"
#include "commands/local_read_guard.h"

namespace vossel {
namespace {

constexpr std::uint64_t kBytesPerMegabyte = 1024 * 1024;

// The answer when the name no longer leads to the file that was checked.
constexpr std::string_view kFileReplaced = "File was moved or replaced";

std::string too_large_message() {
  return "File too large \u2014 maximum " + std::to_string(kMaxDownloadBytes / kBytesPerMegabyte) +
         " MB per file.";
}

// The file is opened once, and from here on every question goes to the descriptor: the name may
// be swapped at any moment, for example for a link to a file outside the user's folders, but the
// descriptor stays with what was opened. What was opened must be exactly the file the guard
// approved: not a link in its place, and nowhere but at the canonical path `file`.
Result<FileDescriptor> open_approved(const std::filesystem::path& file) {
  auto opened = fs::open_for_reading(file, fs::FinalLink::refuse);
  if (!opened) {
    // Gone since the check, or a link put in its place; any other failure speaks for itself.
    if (opened.error() == store_error(ENOENT)) return fail("File not found");
    if (opened.error() == store_error(ELOOP)) return fail(std::string(kFileReplaced));
    return opened.failure();
  }
  auto opened_at = fs::path_of(*opened);
  if (!opened_at) return opened_at.failure();
  if (*opened_at != file) return fail(std::string(kFileReplaced));
  return opened;
}

// The name the upload gives the page: the file's own, made safe, or "file" where it is no text.
std::string upload_filename(const std::filesystem::path& file) {
  const std::string last_component = file.filename().native();
  return !last_component.empty() && text::is_valid_utf8(last_component)
             ? sanitize_filename(last_component)
             : std::string("file");
}

}  // namespace

Result<void> validate_upload_filename(std::string_view filename) {
  if (!has_allowed_extension(text::to_lower(filename))) {
    return fail("File type not allowed for upload");
  }
  return {};
}

Result<OpenedUpload> open_local_file_for_upload(App& app, std::string_view path) {
  const std::string_view trimmed = text::trim(path);
  if (trimmed.empty()) return fail("Empty path");
  // The system would see only the part before a NUL, which names a different file.
  if (fs::holds_nul(trimmed)) return fail("Invalid path");
  auto canonical = fs::canonicalize(std::filesystem::path(trimmed));
  if (!canonical) return fail("File not found");
  const std::filesystem::path& file = *canonical;

  if (auto allowed = ensure_allowed_local_read_path(app, file); !allowed) {
    return allowed.failure();
  }
  auto opened = open_approved(file);
  if (!opened) return opened.failure();
  // One status query serves both the kind and the size.
  struct stat status {};
  if (::fstat(opened->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return fail("Not a file");
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // Checked before reading, so that a file over the limit is never loaded into memory.
  if (size > kMaxDownloadBytes) return fail(too_large_message());

  std::string filename = upload_filename(file);
  if (auto accepted = validate_upload_filename(filename); !accepted) return accepted.failure();
  std::string mime_type = guess_mime(filename);
  return OpenedUpload{std::move(filename),
                      std::make_shared<const FileDescriptor>(std::move(*opened)), size,
                      std::move(mime_type)};
}

Result<LocalFilePayload> read_local_file_for_upload(App& app, std::string_view path) {
  auto opened = open_local_file_for_upload(app, path);
  if (!opened) return opened.failure();
  // The file may have grown since its size was checked. At most one byte over the limit is read,
  // which is enough for the check of the bytes actually read to refuse it.
  auto bytes = fs::read_file(*opened->file, kMaxDownloadBytes);
  if (!bytes) return bytes.failure();
  if (auto valid = validate_download_file(opened->filename, bytes->size()); !valid) {
    return valid.failure();
  }
  return LocalFilePayload{std::move(opened->filename), std::move(*bytes),
                          std::move(opened->mime_type)};
}

std::string render_json(const LocalFilePayload& payload, PayloadBytes bytes) {
  std::string head;
  JsonWriter(head).begin_object().key("filename").string(payload.filename).key("bytes");
  std::string tail = ",";
  JsonWriter(tail).key("mime_type").optional_string(payload.mime_type).end_object();

  std::string out;
  if (bytes == PayloadBytes::null_in_place) {
    out.append(head).append("null").append(tail);
    return out;
  }
  out.reserve(head.size() + json_byte_array_length(payload.bytes) + tail.size());
  advise_huge_pages(out.data(), out.capacity());
  out.append(head);
  append_json_byte_array(out, payload.bytes);
  out.append(tail);
  return out;
}

}  // namespace vossel
