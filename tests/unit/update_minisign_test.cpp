/*
 * Checks signature verification against keys and signatures made afresh for the fixture's tests,
 * and the text readers against short literals. Verification has three hurdles: the key identifiers
 * must agree, the signature must match the file or its digest, and the global signature must match
 * the trusted comment. The mismatch test breaks one of them at a time and expects that hurdle's
 * own message. It changes the shared release file on disk, so it must restore the content before
 * the next check.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <string>

#include "base/file_descriptor.h"
#include "support/test_app.h"
#include "support/update_fixtures.h"
#include "update/minisign.h"

namespace vossel::update {
namespace {

using testing::SignatureForm;
using testing::TempDir;
using testing::write_file;

// Runs the whole path from text to verdict and returns the first failure, so a test sees the
// reader's message when a text is unreadable and the verifier's otherwise. The descriptor is only
// lent to verify_file and closes on return.
Result<void> verify_with(const std::string& public_key_text, const std::string& signature_text,
                         const std::filesystem::path& file) {
  auto key = read_public_key(public_key_text);
  if (!key) return key.failure();
  auto signature = read_signature(signature_text);
  if (!signature) return signature.failure();
  FileDescriptor fd(open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail("cannot open the file");
  return verify_file(*key, *signature, fd.get(), nullptr);
}

// Replaces the trusted comment line's text while keeping everything else of the file.
std::string with_trusted_comment(std::string signature, const std::string& comment) {
  // The leading newline matters: the first line's "untrusted comment: " also contains "trusted
  // comment: ", and without the newline that line would be changed instead. The marker must be
  // present, since the result of find is not checked.
  const std::string marker = "\ntrusted comment: ";
  const auto start = signature.find(marker) + marker.size();
  const auto end = signature.find('\n', start);
  return signature.replace(start, end - start, comment);
}

// minisign writes "untrusted comment: minisign public key <ID>" on the key file's first line.
std::string key_id_in_comment(const testing::MinisignKey& key) {
  const std::string text = key.public_text();
  const std::string first_line = text.substr(0, text.find('\n'));
  return first_line.substr(first_line.rfind(' ') + 1);
}

// gtest builds a new fixture for each test, so keys, folder and file are not shared between tests.
class MinisignVerify : public ::testing::Test {
 protected:
  void SetUp() override {
    key_ = testing::make_minisign_key(dir_.path(), "release");
    other_key_ = testing::make_minisign_key(dir_.path(), "stranger");
    file_ = dir_.path() / "vossel-rovaru-0.2.0.tar.gz";
    write_file(file_, std::string(300000, 'x') + "the release bytes");
  }
  TempDir dir_;
  testing::MinisignKey key_;
  testing::MinisignKey other_key_;
  std::filesystem::path file_;
};

TEST_F(MinisignVerify, AcceptsBothFormsThatMinisignWrites) {
  for (const auto form : {SignatureForm::prehashed, SignatureForm::legacy}) {
    const std::string signature = testing::minisign_sign(key_, file_, form);
    EXPECT_EQ(read_signature(signature)->signed_over,
              form == SignatureForm::legacy ? SignedOver::whole_file : SignedOver::digest);
    auto verified = verify_with(key_.public_text(), signature, file_);
    EXPECT_TRUE(verified) << verified.error();
  }
}

TEST_F(MinisignVerify, DigestComputedWhileStreamingEqualsTheFilesDigest) {
  const std::string signature = testing::minisign_sign(key_, file_, SignatureForm::prehashed);
  const std::string content = testing::read_text(file_);
  FileDigest streamed;
  // The file has 300,017 bytes, which gives 73 pieces of 4099 and a last one of 790. An odd piece
  // size keeps the updates out of step with power-of-two blocks, so the digest must carry partial
  // blocks from one call to the next.
  for (std::size_t at = 0; at < content.size(); at += 4099) {
    const auto piece = std::string_view(content).substr(at, 4099);
    streamed.update({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
  }
  const auto digest = streamed.finish();
  ASSERT_TRUE(digest);
  FileDescriptor fd(open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  auto from_file = digest_of_file(fd.get());
  ASSERT_TRUE(from_file);
  EXPECT_EQ(*from_file, *digest);
  // This works only with the prehashed form, which signs the digest; a legacy signature covers the
  // file's own bytes.
  EXPECT_TRUE(
      verify(*read_public_key(key_.public_text()), *read_signature(signature), *digest, {}));
}

TEST_F(MinisignVerify, RefusesEveryMismatch) {
  for (const auto form : {SignatureForm::prehashed, SignatureForm::legacy}) {
    SCOPED_TRACE(form == SignatureForm::legacy ? "legacy" : "prehashed");
    const std::string signature = testing::minisign_sign(key_, file_, form, "version 0.2.0");
    const std::string original = testing::read_text(file_);

    // Signed by another key: its identifier differs, so the key is not even tried.
    const std::string stranger_signature = testing::minisign_sign(other_key_, file_, form);
    auto wrong_key = verify_with(key_.public_text(), stranger_signature, file_);
    ASSERT_FALSE(wrong_key);
    // The identifiers as the key files' comments name them.
    EXPECT_EQ(wrong_key.error(), "the update was signed with another key (key id " +
                                     key_id_in_comment(other_key_) + ", expected " +
                                     key_id_in_comment(key_) + ")");

    // The other key's text with our identifier: the identifier matches, the signature does not.
    auto forged_key = read_public_key(other_key_.public_text());
    auto ours = read_public_key(key_.public_text());
    forged_key->key_id = ours->key_id;
    FileDescriptor fd(open(file_.c_str(), O_RDONLY | O_CLOEXEC));
    auto forged = verify_file(*forged_key, *read_signature(signature), fd.get(), nullptr);
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error(), "the update's signature does not match the downloaded file");

    // One byte of the file changed.
    std::string tampered = original;
    // Byte 150,008 is an x and becomes a y. The length stays the same, so only the content can
    // give the change away.
    tampered[tampered.size() / 2] ^= 1;
    write_file(file_, tampered);
    auto changed = verify_with(key_.public_text(), signature, file_);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "the update's signature does not match the downloaded file");
    // Without this the next check would fail on the file's signature and never show the message
    // about the trusted comment.
    write_file(file_, original);

    // The trusted comment changed: the file signature still holds, the global one does not.
    auto comment =
        verify_with(key_.public_text(), with_trusted_comment(signature, "version 9.9.9"), file_);
    ASSERT_FALSE(comment);
    EXPECT_EQ(comment.error(),
              "the trusted comment of the update's signature does not match its global signature");
    // The untouched signature still passes, so the refusal just above came from the comment alone
    // and not from a badly restored file.
    EXPECT_TRUE(verify_with(key_.public_text(), signature, file_));
  }
}

TEST(MinisignFiles, NamesKeyIdentifiersAsMinisignWritesThem) {
  // Little-endian numbers in upper-case hex without leading zeros, as in "minisign public key
  // <ID>"; a key made by minisign -G has a leading zero now and then.
  PublicKey key;
  // The first byte is the lowest, so the number is read from the back: 10, six zero bytes, 0B
  // gives 100000000000000B. The signature's 0A comes last in the same way, and dropping the
  // leading zeros leaves just A.
  key.key_id = {0x0B, 0, 0, 0, 0, 0, 0, 0x10};
  Signature signature;
  signature.key_id = {0x0A, 0, 0, 0, 0, 0, 0, 0};
  auto refused = verify(key, signature, Digest{}, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "the update was signed with another key (key id A, expected 100000000000000B)");
}

TEST(MinisignFiles, RefusesTextThatIsNotAKeyOrASignature) {
  // The last row is valid base64 but decodes to two bytes, too short for a key, so decoding alone
  // is not enough to be accepted.
  const std::pair<const char*, const char*> keys[] = {
      {"", "the public key is not a minisign public key file"},
      {"untrusted comment: x\nnot base64!\n",
       "the public key is not a minisign Ed25519 public key"},
      {"untrusted comment: x\nRWQ=\n", "the public key is not a minisign Ed25519 public key"},
  };
  for (const auto& [text, message] : keys) {
    auto key = read_public_key(text);
    ASSERT_FALSE(key) << text;
    EXPECT_EQ(key.error(), message);
  }
  const std::pair<const char*, const char*> signatures[] = {
      {"untrusted comment: x\n", "the signature is not a minisign signature file"},
      {"untrusted comment: x\nRUQ=\ntrusted comment: t\nAAAA\n",
       "the signature line of the minisign signature cannot be read"},
  };
  for (const auto& [text, message] : signatures) {
    auto signature = read_signature(text);
    ASSERT_FALSE(signature) << text;
    EXPECT_EQ(signature.error(), message);
  }
  // A character outside the alphabet fails the whole decoding, while line breaks are skipped, even
  // between groups.
  EXPECT_FALSE(decode_base64("abc$"));
  EXPECT_EQ(*decode_base64("aGVs\nbG8=\n"), "hello");
}

}  // namespace
}  // namespace vossel::update
