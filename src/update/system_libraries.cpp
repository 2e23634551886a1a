/*
 * Fills a table of function pointers from a library opened at run time, one table for libcurl and
 * one for libarchive. load_curl and load_archive list pairs of symbol name and table member; load
 * opens the library, resolves the pairs in order and returns the table together with the library
 * only when all were found. The two accessors at the end keep the outcome of a single load,
 * failure included, in a static.
 */
#include "update/system_libraries.h"

#include <utility>

namespace vossel::update {

const char kCurlLibraryPath[] = VOSSEL_CURL_LIBRARY_PATH;
const char kArchiveLibraryPath[] = VOSSEL_ARCHIVE_LIBRARY_PATH;

namespace {

// Binds each named slot in turn and stops at the first that the library lacks.
template <typename Functions, typename... Slots>
Result<LoadedLibrary<Functions>> load(const std::filesystem::path& path, Slots... slots) {
  auto library = SharedLibrary::open(path);
  if (!library) return library.failure();
  Functions functions;
  // Starts as success. The fold runs left to right, and after the first failed bind it only passes
  // that failure along: if the third of nine names is missing, the slots after it stay null and
  // the partly filled table is dropped.
  Result<void> bound;
  ((bound = bound ? library->bind(slots.first, functions.*slots.second) : bound), ...);
  if (!bound) return bound.failure();
  return LoadedLibrary<Functions>{std::move(*library), functions};
}

// The member's type is deduced from the pointer, so pairs differ in type and bind receives the
// exact function type of its slot.
template <typename Functions, typename Member>
std::pair<const char*, Member Functions::*> slot(const char* name, Member Functions::*member) {
  return {name, member};
}

}  // namespace

Result<LoadedLibrary<CurlFunctions>> load_curl(const std::filesystem::path& path) {
  using F = CurlFunctions;
  return load<F>(
      path, slot("curl_global_init", &F::global_init), slot("curl_easy_init", &F::easy_init),
      slot("curl_easy_cleanup", &F::easy_cleanup), slot("curl_easy_setopt", &F::easy_setopt),
      slot("curl_easy_perform", &F::easy_perform), slot("curl_easy_getinfo", &F::easy_getinfo),
      slot("curl_easy_strerror", &F::easy_strerror), slot("curl_slist_append", &F::slist_append),
      slot("curl_slist_free_all", &F::slist_free_all));
}

Result<LoadedLibrary<ArchiveFunctions>> load_archive(const std::filesystem::path& path) {
  using F = ArchiveFunctions;
  // The compiler does not check that a name and its member belong together. A member added to the
  // table needs a pair here too, or it stays null while the load still succeeds.
  return load<F>(
      path, slot("archive_read_new", &F::read_new), slot("archive_read_free", &F::read_free),
      slot("archive_read_support_filter_all", &F::read_support_filter_all),
      slot("archive_read_support_format_tar", &F::read_support_format_tar),
      slot("archive_read_support_format_gnutar", &F::read_support_format_gnutar),
      slot("archive_read_open_fd", &F::read_open_fd),
      slot("archive_read_next_header", &F::read_next_header),
      slot("archive_read_data", &F::read_data), slot("archive_write_disk_new", &F::write_disk_new),
      slot("archive_write_disk_set_options", &F::write_disk_set_options),
      slot("archive_write_header", &F::write_header), slot("archive_write_data", &F::write_data),
      slot("archive_write_finish_entry", &F::write_finish_entry),
      slot("archive_write_close", &F::write_close), slot("archive_write_free", &F::write_free),
      slot("archive_error_string", &F::error_string), slot("archive_errno", &F::error_number),
      slot("archive_entry_pathname", &F::entry_pathname),
      slot("archive_entry_copy_pathname", &F::entry_copy_pathname),
      slot("archive_entry_hardlink", &F::entry_hardlink),
      slot("archive_entry_copy_hardlink", &F::entry_copy_hardlink),
      slot("archive_entry_symlink", &F::entry_symlink),
      slot("archive_entry_filetype", &F::entry_filetype),
      slot("archive_entry_perm", &F::entry_perm),
      slot("archive_entry_set_perm", &F::entry_set_perm),
      slot("archive_entry_size", &F::entry_size));
}

const Result<LoadedLibrary<CurlFunctions>>& curl_library() {
  // A failed load is not tried again, so a library installed meanwhile is found only by the next
  // process. Threads that arrive during the first load wait for it.
  static const Result<LoadedLibrary<CurlFunctions>> loaded = load_curl(kCurlLibraryPath);
  return loaded;
}

const Result<LoadedLibrary<ArchiveFunctions>>& archive_library() {
  static const Result<LoadedLibrary<ArchiveFunctions>> loaded = load_archive(kArchiveLibraryPath);
  return loaded;
}

}  // namespace vossel::update
