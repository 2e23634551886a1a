/*
 * Produces signed files, archives and tree descriptions for tests by driving the minisign command,
 * libarchive and libsodium. Key files made first are passed by path to the signing step, and paths
 * are quoted before they enter a shell line. Failed commands and archive calls are reported as
 * fatal gtest assertions, which leave only the function they stand in, so a caller carries on and
 * may then throw when it reads a file that was never made.
 */
#include "support/update_fixtures.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>

#include "support/test_app.h"

namespace vossel::testing {

namespace stdfs = std::filesystem;

void run_command(const std::string& command_line) {
  // The result is a wait status, not the bare exit code: on Linux an exit code of 1 arrives as
  // 256. Only a plain exit with 0 gives 0.
  const int status = std::system((command_line + " >/dev/null 2>&1").c_str());
  ASSERT_EQ(status, 0) << command_line;
}

std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  // Nothing is special between single quotes except the quote itself, so each one closes the
  // string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string MinisignKey::public_text() const {
  return read_text(public_file);
}

std::string MinisignKey::public_base64() const {
  return base64(public_text());
}

MinisignKey make_minisign_key(const stdfs::path& folder, const std::string& name) {
  MinisignKey key{folder / (name + ".pub"), folder / (name + ".key")};
  // -W leaves the secret key without a password, so no prompt can stall the test, and -f lets an
  // existing pair of the same name be replaced.
  run_command("minisign -G -W -f -p " + shell_quote(key.public_file) + " -s " +
              shell_quote(key.secret_file));
  return key;
}

std::string minisign_sign(const MinisignKey& key, const stdfs::path& file, SignatureForm form,
                          const std::string& trusted_comment) {
  // The suffix is appended to the full name, so a.tar.gz gets a.tar.gz.minisig beside it.
  const stdfs::path signature = file.string() + ".minisig";
  run_command(std::string("minisign -S") + (form == SignatureForm::legacy ? " -l" : "") + " -s " +
              shell_quote(key.secret_file) + " -m " + shell_quote(file) + " -x " +
              shell_quote(signature) + " -t " + shell_quote(trusted_comment));
  return read_text(signature);
}

std::string base64(std::string_view bytes) {
  // The length macro counts the terminating zero: 3 bytes need 5 characters here and leave 4 after
  // the resize, and empty input leaves an empty string.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

void write_archive(const stdfs::path& path, const std::vector<ArchiveEntry>& entries) {
  struct WriterDeleter {
    void operator()(archive* writer) const { archive_write_free(writer); }
  };
  std::unique_ptr<archive, WriterDeleter> writer(archive_write_new());
  // Filter and format have to be chosen before the archive is opened.
  archive_write_add_filter_gzip(writer.get());
  archive_write_set_format_pax_restricted(writer.get());
  ASSERT_EQ(archive_write_open_filename(writer.get(), path.c_str()), ARCHIVE_OK);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_perm(entry, item.mode);
    // A fixed time keeps the entries' timestamps from varying between runs.
    archive_entry_set_mtime(entry, 1700000000, 0);
    using Kind = ArchiveEntry::Kind;
    switch (item.kind) {
      case Kind::file:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The tar header precedes the data and carries its size, so the size must be known before
        // the header is written.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
        break;
      case Kind::folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case Kind::symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, item.content.c_str());
        break;
      case Kind::hardlink:
        // A hard link is a regular entry that names its target and carries no data. The target is
        // not checked, so it may be absent from the archive.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, item.content.c_str());
        break;
      case Kind::character_device:
        archive_entry_set_filetype(entry, AE_IFCHR);
        // This only fills in header fields; no device node is created, so no special rights are
        // needed.
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case Kind::fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    ASSERT_EQ(archive_write_header(writer.get(), entry), ARCHIVE_OK) << item.path;
    if (item.kind == Kind::file && !item.content.empty()) {
      archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes out the end of the archive, so it is checked here; the deleter would drop the
  // error.
  ASSERT_EQ(archive_write_close(writer.get()), ARCHIVE_OK);
}

TreeSnapshot snapshot(const stdfs::path& root) {
  TreeSnapshot tree;
  std::error_code error;
  // Links to folders are listed but not entered. A root that cannot be opened gives an empty map.
  for (auto it = stdfs::recursive_directory_iterator(root, error);
       !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
    const std::string relative = it->path().lexically_relative(root).string();
    struct stat status {};
    // lstat describes a link itself, not what it points to, so dangling links are recorded too.
    lstat(it->path().c_str(), &status);
    // The mode holds type and permissions in one decimal number: a 0644 file containing hi becomes
    // 33188:hi. Folders and special files have nothing after the colon, and times and owners are
    // not compared.
    std::string description = std::to_string(status.st_mode) + ":";
    if (S_ISLNK(status.st_mode)) {
      description += stdfs::read_symlink(it->path()).string();
    } else if (S_ISREG(status.st_mode)) {
      description += read_text(it->path());
    }
    tree[relative] = description;
  }
  return tree;
}

}  // namespace vossel::testing
