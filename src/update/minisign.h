#pragma once
// Verification of minisign signatures: Ed25519 keys with an 8-byte key identifier, signatures
// over the file's BLAKE2b-512 digest ("ED", the default) or over the whole file (the legacy
// "Ed"), and a global signature that binds the trusted comment to the file's signature.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vossel::update {

using KeyId = std::array<std::uint8_t, 8>;
using Digest = std::array<std::uint8_t, 64>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class SignedOver { digest, whole_file };

struct Signature {
  SignedOver signed_over = SignedOver::digest;
  KeyId key_id{};
  std::array<std::uint8_t, 64> file_signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// Decodes Base64 text as it is written in settings and manifests; line breaks and surrounding
// white space are ignored.
Result<std::string> decode_base64(std::string_view text);

// A public-key file: an "untrusted comment:" line and the key line.
Result<PublicKey> read_public_key(std::string_view file_text);
// A signature file: comment, signature line, "trusted comment:" line, global signature line.
Result<Signature> read_signature(std::string_view file_text);

// BLAKE2b-512 over data that arrives piece by piece, as the download streams it. The digest is
// OpenSSL's, which needs about 40% less processor time per byte than libsodium's generic hash on
// these machines and gives the same value (unkeyed, 64 bytes); during a download it competes
// with receiving and decrypting for the cores, so its cost shows directly in the throughput.
class FileDigest {
 public:
  FileDigest();
  ~FileDigest();
  FileDigest(const FileDigest&) = delete;
  FileDigest& operator=(const FileDigest&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  Result<Digest> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The file's digest, read from the descriptor from its start.
Result<Digest> digest_of_file(int fd);

// Checks, in this order, that the key identifiers match, that the file signature holds and that
// the global signature holds over the file signature and the trusted comment. `digest` is the
// file's BLAKE2b-512 digest (used for "ED" signatures); `whole_file` is the file itself, mapped
// from disk (used for legacy "Ed" signatures).
Result<void> verify(const PublicKey& key, const Signature& signature, const Digest& digest,
                    std::span<const std::uint8_t> whole_file);

// verify() for a file on disk. A digest computed while the file was written may be passed in;
// otherwise it is computed from the file. Legacy signatures read the file through a read-only
// mapping, so that it is never copied into memory.
Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd,
                         const Digest* known_digest);

}  // namespace vossel::update
