/*
 * Reads minisign keys and signatures, computes BLAKE2b-512 digests and verifies files against
 * them. Both readers split the text into lines, decode the Base64 and cut the fixed-size fields
 * out of the bytes. verify_file then chooses what the signature covers, the digest or the mapped
 * file, and passes it to verify, which makes the actual checks. libsodium does the Base64 and
 * Ed25519 work and must be initialised first; OpenSSL computes the digest. A parsed Signature, its
 * trusted comment included, proves nothing until verify has succeeded.
 */
#include "update/minisign.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <openssl/evp.h>
#include <sodium.h>

#include "base/file_system.h"

namespace vossel::update {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space is part of the prefix, so it never ends up in the stored comment, whose exact
// bytes are signed.
constexpr std::string_view kTrusted = "trusted comment: ";

bool ensure_sodium() {
  // The static runs sodium_init() once, even with several threads, and remembers the outcome. The
  // call returns 1 when the library was already initialised, so only negative values are failures.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Splits the file into lines, dropping a carriage return before each line break.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The lines are views into `text`, which must outlive them. A final line break adds no empty
  // line: "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Copies N bytes without looking at the length of `bytes`; callers check the decoded size first.
  std::memcpy(out.data(), bytes.data(), N);
}

std::string hex_key_id(const KeyId& key_id) {
  // Written as minisign writes it in its key files: the little-endian 64-bit number in upper-case
  // hex, without leading zeros.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  // Walks from the last byte to the first because the number is little-endian: bytes 01 02
  // followed by six zero bytes become "0000000000000201", shown as "201".
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
    text += kHex[*byte >> 4];
    text += kHex[*byte & 0xF];
  }
  const auto first = text.find_first_not_of('0');
  return first == std::string::npos ? "0" : text.substr(first);
}

// Unmaps a read-only mapping of a whole file when it goes out of scope.
class Mapping {
 public:
  // Takes over the mapping. MAP_FAILED with size 0 stands for an empty file, for which nothing is
  // unmapped and bytes() is empty.
  Mapping(void* data, std::size_t size) : data_(data), size_(size) {}
  ~Mapping() {
    if (data_ != MAP_FAILED && size_ > 0) munmap(data_, size_);
  }
  // A copy would unmap the same pages twice.
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  std::span<const std::uint8_t> bytes() const {
    if (data_ == MAP_FAILED || size_ == 0) return {};
    return {static_cast<const std::uint8_t*>(data_), size_};
  }

 private:
  void* data_;
  std::size_t size_;
};

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (!ensure_sodium()) return fail("the cryptography library could not be initialised");
  // Four characters give three bytes, and the extra three cover an incomplete group. A
  // 56-character key line gets room for 45 bytes and decodes to 42.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  const int failed =
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), " \t\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL);
  // Because `end` is passed in, the decoder can stop at a character it does not know and still
  // report success. Comparing `end` with the end of the text catches such trailing data.
  if (failed != 0 || end != text.data() + text.size()) return fail("invalid Base64 text");
  // Cuts the spare room off, since callers judge the result by its size.
  bytes.resize(length);
  return bytes;
}

Result<PublicKey> read_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) {
    return fail("the public key is not a minisign public key file");
  }
  auto decoded = decode_base64(lines[1]);
  // 42 bytes are 2 for the algorithm, 8 for the key identifier and 32 for the key. The size is
  // tested before the contents, so the cuts below stay in range.
  if (!decoded || decoded->size() != 42 || decoded->compare(0, 2, "Ed") != 0) {
    return fail("the public key is not a minisign Ed25519 public key");
  }
  PublicKey key;
  copy_into(key.key_id, std::string_view(*decoded).substr(2, 8));
  copy_into(key.key, std::string_view(*decoded).substr(10, 32));
  return key;
}

Result<Signature> read_signature(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return fail("the signature is not a minisign signature file");
  }
  auto decoded = decode_base64(lines[1]);
  // 74 bytes are 2 for the algorithm, 8 for the key identifier and 64 for the signature.
  if (!decoded || decoded->size() != 74) {
    return fail("the signature line of the minisign signature cannot be read");
  }
  Signature signature;
  const std::string_view algorithm = std::string_view(*decoded).substr(0, 2);
  // The two algorithms differ only in the case of the second letter, so this comparison must stay
  // case-sensitive.
  if (algorithm == "ED") {
    signature.signed_over = SignedOver::digest;
  } else if (algorithm == "Ed") {
    signature.signed_over = SignedOver::whole_file;
  } else {
    return fail("the signature uses an algorithm this program does not know");
  }
  copy_into(signature.key_id, std::string_view(*decoded).substr(2, 8));
  copy_into(signature.file_signature, std::string_view(*decoded).substr(10, 64));
  signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != 64) {
    return fail("the global signature of the minisign signature cannot be read");
  }
  copy_into(signature.global_signature, *global);
  return signature;
}

struct FileDigest::State {
  struct ContextDeleter {
    void operator()(EVP_MD_CTX* owned) const { EVP_MD_CTX_free(owned); }
  };
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context{EVP_MD_CTX_new()};
  // Set when the library could not give a context or take the bytes; finish() then fails.
  bool broken = false;
};

FileDigest::FileDigest() : state_(std::make_unique<State>()) {
  // The null test comes first so that OpenSSL is not handed a missing context. A constructor has
  // no Result to return, so the failure waits in `broken`.
  state_->broken = state_->context == nullptr ||
                   EVP_DigestInit_ex(state_->context.get(), EVP_blake2b512(), nullptr) != 1;
}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares it.
FileDigest::~FileDigest() = default;

void FileDigest::update(std::span<const std::uint8_t> bytes) {
  // After one failure later pieces are skipped, so finish() cannot return a digest with a gap in
  // it.
  if (state_->broken) return;
  state_->broken = EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()) != 1;
}

Result<Digest> FileDigest::finish() {
  Digest digest{};
  unsigned int length = 0;
  // Finalising ends the context, so finish() is for one call, after the last update().
  if (state_->broken || EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 ||
      length != digest.size()) {
    return fail("the update's digest could not be computed");
  }
  return digest;
}

Result<Digest> digest_of_file(int fd) {
  FileDigest digest;
  std::vector<std::uint8_t> buffer(1 << 20);
  off_t offset = 0;
  for (;;) {
    // pread takes its own offset, so the descriptor's position, which is at the end after a
    // download was written, neither matters nor changes.
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(store_error(errno));
    }
    if (n == 0) break;
    digest.update({buffer.data(), static_cast<std::size_t>(n)});
    // Advances by what was really read, so a short read loses nothing.
    offset += n;
  }
  return digest.finish();
}

Result<void> verify(const PublicKey& key, const Signature& signature, const Digest& digest,
                    std::span<const std::uint8_t> whole_file) {
  if (!ensure_sodium()) return fail("the cryptography library could not be initialised");
  // Compared first so that a signature by another key is reported with both identifiers, not as a
  // damaged file. A match alone proves nothing; the two checks below do.
  if (signature.key_id != key.key_id) {
    return fail("the update was signed with another key (key id " + hex_key_id(signature.key_id) +
                ", expected " + hex_key_id(key.key_id) + ")");
  }
  const std::uint8_t* message = digest.data();
  std::size_t message_size = digest.size();
  // Only the input that signed_over names is used, so verify_file passes an empty value for the
  // other.
  if (signature.signed_over == SignedOver::whole_file) {
    message = whole_file.data();
    message_size = whole_file.size();
  }
  if (crypto_sign_verify_detached(signature.file_signature.data(), message, message_size,
                                  key.key.data()) != 0) {
    return fail("the update's signature does not match the downloaded file");
  }
  // The global signature covers the 64 signature bytes followed directly by the comment, in this
  // order: a 20-byte comment makes an 84-byte message.
  std::vector<std::uint8_t> global_message(signature.file_signature.begin(),
                                           signature.file_signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return fail(
        "the trusted comment of the update's signature does not match its global signature");
  }
  return {};
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, int fd,
                         const Digest* known_digest) {
  if (signature.signed_over == SignedOver::digest) {
    // The file is not read again here, so the digest passed in must be that of the bytes behind
    // `fd`.
    if (known_digest != nullptr) return verify(key, signature, *known_digest, {});
    auto digest = digest_of_file(fd);
    if (!digest) return digest.failure();
    return verify(key, signature, *digest, {});
  }
  // A legacy signature covers the file's own bytes, so known_digest is of no use from here on.
  struct stat status {};
  if (fstat(fd, &status) != 0) return fail(store_error(errno));
  const auto size = static_cast<std::size_t>(status.st_size);
  // mmap refuses a length of zero, so an empty file skips it, and the failure test below applies
  // only to larger sizes.
  void* data = size == 0 ? MAP_FAILED : mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (size > 0 && data == MAP_FAILED) return fail(store_error(errno));
  // Lives until verify() has returned, which keeps the span it reads valid.
  Mapping mapping(data, size);
  // Only a hint for reading ahead; its result is ignored because verification works without it.
  if (size > 0) madvise(data, size, MADV_SEQUENTIAL);
  return verify(key, signature, Digest{}, mapping.bytes());
}

}  // namespace vossel::update
