#include "commands/upload.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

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

// Every byte value pre-rendered as its decimal digits and a comma ("7,", "42,", "255,"), padded
// to four characters so that the encoder can always copy four and then advance by the length.
struct RenderedByte {
  std::array<char, 4> text{};
  std::uint8_t length = 0;
};

constexpr std::array<RenderedByte, 256> make_rendered_bytes() {
  std::array<RenderedByte, 256> table{};
  for (unsigned value = 0; value < 256; ++value) {
    RenderedByte& entry = table[value];
    std::array<char, 3> digits{};
    std::uint8_t count = 0;
    unsigned rest = value;
    do {
      digits[count++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0);
    for (std::uint8_t i = 0; i < count; ++i) entry.text[i] = digits[count - 1 - i];
    entry.text[count] = ',';
    entry.length = static_cast<std::uint8_t>(count + 1);
  }
  return table;
}

constexpr std::array<RenderedByte, 256> kRenderedBytes = make_rendered_bytes();

// Length of every byte rendered with its comma. Written as comparisons rather than table
// lookups so that the compiler can vectorise it.
std::size_t rendered_length(const std::vector<std::uint8_t>& bytes) {
  std::size_t total = 0;
  for (const std::uint8_t value : bytes) {
    total += 2u + static_cast<unsigned>(value >= 10) + static_cast<unsigned>(value >= 100);
  }
  return total;
}

// Appends every byte with its comma, through a small buffer that stays in the cache, so that
// the large output is written exactly once, in order.
void append_rendered(std::string& out, const std::vector<std::uint8_t>& bytes) {
  constexpr std::size_t kChunkBytes = 8 * 1024;
  // Four characters per byte at most, plus three of slack for the last four-character copy.
  std::array<char, kChunkBytes * 4 + 3> buffer;
  const std::uint8_t* next = bytes.data();
  const std::uint8_t* const end = next + bytes.size();
  while (next != end) {
    const std::uint8_t* const chunk_end =
        next + std::min<std::size_t>(kChunkBytes, static_cast<std::size_t>(end - next));
    char* cursor = buffer.data();
    for (; next != chunk_end; ++next) {
      const RenderedByte& entry = kRenderedBytes[*next];
      std::memcpy(cursor, entry.text.data(), 4);
      cursor += entry.length;
    }
    out.append(buffer.data(), static_cast<std::size_t>(cursor - buffer.data()));
  }
}

// Fresh memory is paid for page by page on first touch, and on the virtual machines we run on
// that costs more than writing the text itself. Asking for huge pages for a large reply cuts the
// number of those first touches by a factor of 512. The advice only changes how the memory is
// backed, never its content, so it is safe on any memory that we own and harmless where the
// system ignores it.
void advise_huge_pages(const char* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::size_t kWorthAdvising = 8 * 1024 * 1024;
  if (size < kWorthAdvising) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(page - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace

Result<void> validate_upload_filename(std::string_view filename) {
  if (!has_allowed_extension(text::to_lower(filename))) {
    return fail("File type not allowed for upload");
  }
  return {};
}

Result<LocalFilePayload> read_local_file_for_upload(App& app, std::string_view path) {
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
  // The file is opened once, and from here on every question goes to the descriptor: the name
  // may be swapped at any moment, for example for a link to a file outside the user's folders,
  // but the descriptor stays with what was opened. What was opened must be exactly the file the
  // guard approved: not a link in its place, and nowhere but at the canonical path.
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

  // One status query serves both the kind and the size.
  struct stat status {};
  if (::fstat(opened->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    return fail("Not a file");
  }
  const auto size = static_cast<std::uint64_t>(status.st_size);
  // Checked before reading, so that a file over the limit is never loaded into memory.
  if (size > kMaxDownloadBytes) return fail(too_large_message());

  const std::string last_component = file.filename().native();
  std::string filename = !last_component.empty() && text::is_valid_utf8(last_component)
                             ? sanitize_filename(last_component)
                             : std::string("file");
  if (auto accepted = validate_upload_filename(filename); !accepted) return accepted.failure();

  // The file may have grown since its size was checked. At most one byte over the limit is read,
  // which is enough for the check of the bytes actually read to refuse it.
  auto bytes = fs::read_file(*opened, kMaxDownloadBytes);
  if (!bytes) return bytes.failure();
  if (auto valid = validate_download_file(filename, bytes->size()); !valid) return valid.failure();

  std::string mime_type = guess_mime(filename);
  return LocalFilePayload{std::move(filename), std::move(*bytes), std::move(mime_type)};
}

std::string render_json(const LocalFilePayload& payload) {
  std::string head;
  JsonWriter(head).begin_object().key("filename").string(payload.filename).key("bytes");
  head.push_back('[');
  std::string tail = "],";
  JsonWriter(tail).key("mime_type").optional_string(payload.mime_type).end_object();

  // The last byte's comma gives way to the closing bracket, which `tail` then repeats.
  const std::size_t rendered = rendered_length(payload.bytes);
  const std::size_t drop_last_comma = payload.bytes.empty() ? 0 : 1;

  std::string out;
  out.reserve(head.size() + rendered - drop_last_comma + tail.size());
  advise_huge_pages(out.data(), out.capacity());
  out.append(head);
  append_rendered(out, payload.bytes);
  out.resize(out.size() - drop_last_comma);
  out.append(tail);
  return out;
}

}  // namespace vossel
