#pragma once
// Real material for the updater's tests: minisign keys and signatures made by the `minisign`
// command, tar.gz archives written with libarchive (hostile ones included), and snapshots of a
// folder tree that compare byte for byte.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace vossel::testing {

// Runs a shell command line; fails the current test when it does not exit with 0.
void run_command(const std::string& command_line);

std::string shell_quote(const std::string& text);

// A key pair made by `minisign -G` (without a password) in `folder`.
struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string public_text() const;
  // The Base64 text of the public-key file, as the build setting holds it.
  std::string public_base64() const;
};
MinisignKey make_minisign_key(const std::filesystem::path& folder, const std::string& name);

enum class SignatureForm { prehashed, legacy };

// Signs `file` with `minisign -S` (with -l for the legacy form) and returns the signature file's
// text.
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                          SignatureForm form, const std::string& trusted_comment = "for tests");

std::string base64(std::string_view bytes);

// One entry of a test archive. Paths are written exactly as given, hostile ones included.
struct ArchiveEntry {
  enum class Kind { file, folder, symlink, hardlink, character_device, fifo } kind = Kind::file;
  std::string path;
  std::string content;  // a file's bytes, or a link's target
  mode_t mode = 0644;
};

// Writes a gzip-compressed tar archive of the entries with libarchive.
void write_archive(const std::filesystem::path& archive, const std::vector<ArchiveEntry>& entries);

// Every entry under `root` by its relative path: its type, permission bits and content (a link's
// target for a link). Two equal snapshots are the same tree byte for byte.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot snapshot(const std::filesystem::path& root);

}  // namespace vossel::testing
