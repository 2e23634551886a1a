#pragma once
// The few functions of libcurl and libarchive that the updater calls, loaded from the system's
// library folder when an update check or an install first needs them, and resolved once for the
// life of the process. The package depends on both libraries by name, since the program no
// longer links them.

#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>

#include <filesystem>

#include "base/result.h"
#include "update/shared_library.h"

namespace vossel::update {

// Where the libraries are, fixed when the program is built: the folder that the build found them
// in and the name their interface version gives them.
extern const char kCurlLibraryPath[];     // ".../libcurl.so.4"
extern const char kArchiveLibraryPath[];  // ".../libarchive.so.13"

// Each slot has the type of the library's own declaration, so that a call through the table is
// checked as a call of the library's function would be.
struct CurlFunctions {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

struct ArchiveFunctions {
  decltype(&::archive_read_new) read_new = nullptr;
  decltype(&::archive_read_free) read_free = nullptr;
  decltype(&::archive_read_support_filter_all) read_support_filter_all = nullptr;
  decltype(&::archive_read_support_format_tar) read_support_format_tar = nullptr;
  decltype(&::archive_read_support_format_gnutar) read_support_format_gnutar = nullptr;
  decltype(&::archive_read_open_fd) read_open_fd = nullptr;
  decltype(&::archive_read_next_header) read_next_header = nullptr;
  decltype(&::archive_read_data) read_data = nullptr;
  decltype(&::archive_write_disk_new) write_disk_new = nullptr;
  decltype(&::archive_write_disk_set_options) write_disk_set_options = nullptr;
  decltype(&::archive_write_header) write_header = nullptr;
  decltype(&::archive_write_data) write_data = nullptr;
  decltype(&::archive_write_finish_entry) write_finish_entry = nullptr;
  decltype(&::archive_write_close) write_close = nullptr;
  decltype(&::archive_write_free) write_free = nullptr;
  decltype(&::archive_error_string) error_string = nullptr;
  decltype(&::archive_errno) error_number = nullptr;
  decltype(&::archive_entry_pathname) entry_pathname = nullptr;
  decltype(&::archive_entry_copy_pathname) entry_copy_pathname = nullptr;
  decltype(&::archive_entry_hardlink) entry_hardlink = nullptr;
  decltype(&::archive_entry_copy_hardlink) entry_copy_hardlink = nullptr;
  decltype(&::archive_entry_symlink) entry_symlink = nullptr;
  decltype(&::archive_entry_filetype) entry_filetype = nullptr;
  decltype(&::archive_entry_perm) entry_perm = nullptr;
  decltype(&::archive_entry_set_perm) entry_set_perm = nullptr;
  decltype(&::archive_entry_size) entry_size = nullptr;
};

// A table with the library that backs it, which stays open while the table is in use.
template <typename Functions>
struct LoadedLibrary {
  SharedLibrary library;
  Functions functions;
};

// Opens the library at `path` and resolves every function of its table, or fails with the
// texts of SharedLibrary: the library missing or broken, or one of the functions absent.
Result<LoadedLibrary<CurlFunctions>> load_curl(const std::filesystem::path& path);
Result<LoadedLibrary<ArchiveFunctions>> load_archive(const std::filesystem::path& path);

// The tables of the process, loaded from the paths above on the first call (from any thread)
// and kept until it ends; a library that could not be loaded fails every call with the same
// text, which the update check or install that needed it answers with.
const Result<LoadedLibrary<CurlFunctions>>& curl_library();
const Result<LoadedLibrary<ArchiveFunctions>>& archive_library();

}  // namespace vossel::update
