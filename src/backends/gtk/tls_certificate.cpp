#include "backends/gtk/tls_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

namespace vossel::gtk {
namespace {

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
  void operator()(T* object) const { Free(object); }
};
using Key = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY, EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, OpenSslDeleter<X509, X509_free>>;
using Extension =
    std::unique_ptr<X509_EXTENSION, OpenSslDeleter<X509_EXTENSION, X509_EXTENSION_free>>;
using Memory = std::unique_ptr<BIO, OpenSslDeleter<BIO, BIO_free_all>>;
using Number = std::unique_ptr<BIGNUM, OpenSslDeleter<BIGNUM, BN_free>>;

// A random positive serial number, as certificates must have.
bool set_random_serial(X509* certificate) {
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return false;
  serial[0] &= 0x7F;  // a positive number
  Number number(BN_bin2bn(serial, sizeof serial, nullptr));
  return number && BN_to_ASN1_INTEGER(number.get(), X509_get_serialNumber(certificate));
}

// Valid for ten years from an hour ago, for 127.0.0.1 by name and by address, signed by `key`.
bool describe_and_sign(X509* certificate, EVP_PKEY* key) {
  constexpr long kHour = 3600;
  constexpr long kTenYears = 10L * 365 * 24 * kHour;
  X509_NAME* name = X509_get_subject_name(certificate);
  const auto* common_name = reinterpret_cast<const unsigned char*>("127.0.0.1");
  const bool built =
      X509_set_version(certificate, 2) == 1 &&
      X509_gmtime_adj(X509_getm_notBefore(certificate), -kHour) != nullptr &&
      X509_gmtime_adj(X509_getm_notAfter(certificate), kTenYears) != nullptr &&
      X509_set_pubkey(certificate, key) == 1 &&
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, common_name, -1, -1, 0) == 1 &&
      X509_set_issuer_name(certificate, name) == 1;
  if (!built) return false;
  X509V3_CTX extension_context;
  X509V3_set_ctx_nodb(&extension_context);
  X509V3_set_ctx(&extension_context, certificate, certificate, nullptr, nullptr, 0);
  Extension alternative_name(
      X509V3_EXT_conf_nid(nullptr, &extension_context, NID_subject_alt_name, "IP:127.0.0.1"));
  return alternative_name && X509_add_ext(certificate, alternative_name.get(), -1) == 1 &&
         X509_sign(certificate, key, EVP_sha256()) != 0;
}

}  // namespace

// Both the certificate and its key live only in this process's memory; the PEM text that
// carries them to GLib is wiped once read.
Result<Ref<GTlsCertificate>> make_certificate() {
  const auto failed = [] { return fail("the loopback server's certificate could not be made"); };
  Key key(EVP_EC_gen("P-256"));
  Certificate certificate(X509_new());
  if (!key || !certificate || !set_random_serial(certificate.get()) ||
      !describe_and_sign(certificate.get(), key.get())) {
    return failed();
  }
  Memory pem(BIO_new(BIO_s_mem()));
  if (!pem || PEM_write_bio_X509(pem.get(), certificate.get()) != 1 ||
      PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return failed();
  }
  char* text = nullptr;
  const long length = BIO_get_mem_data(pem.get(), &text);
  Error error;
  Ref<GTlsCertificate> made = Ref<GTlsCertificate>::adopt(
      g_tls_certificate_new_from_pem(text, static_cast<gssize>(length), error.out()));
  OPENSSL_cleanse(text, static_cast<std::size_t>(length));
  if (!made) {
    return fail("the loopback server's certificate could not be read: " +
                error_message(error, "unknown error"));
  }
  return made;
}

}  // namespace vossel::gtk
