/*
 * Turns a request path into a page of HTML and the policy to send with it. The path loses its
 * query and fragment, is matched against the packed table, and the page found is decompressed in
 * memory. If the text holds the style placeholder, a fresh random nonce is written into it and the
 * same nonce goes into the policy, so the two must be sent together. Nothing is cached between
 * requests.
 */
#include "config/local_pages.h"

#include <brotli/decode.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "embedded/packed_pages.h"

namespace vossel {
namespace {

using embedded::PackedPage;

constexpr std::string_view kIndexPage = "/index.html";
constexpr std::size_t kNonceBytes = 16;

const PackedPage* find_page(std::string_view path) {
  for (const auto& page : embedded::packed_pages()) {
    if (page.path == path) return &page;
  }
  return nullptr;
}

const PackedPage* page_for_request(std::string_view path) {
  // The window's start page is configured as a bare file name.
  if (path == "bootstrap.html") path = "/bootstrap.html";
  if (const auto* page = find_page(path)) return page;
  // "/offline" is tried as "/offline.html" and then "/offline/index.html". The exact path has
  // already been tried, so a page packed under the requested name wins over both.
  const std::string candidates[] = {std::string(path) + ".html", std::string(path) + "/index.html"};
  for (const auto& candidate : candidates) {
    if (const auto* page = find_page(candidate)) return page;
  }
  return find_page(kIndexPage);
}

std::optional<std::string> brotli_decompress(std::span<const std::uint8_t> compressed) {
  BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (decoder == nullptr) return std::nullopt;
  std::string out;
  std::size_t available_in = compressed.size();
  const std::uint8_t* next_in = compressed.data();
  // This starting value only lets the loop run its first pass; each later pass means that the
  // 4096-byte chunk filled up before the stream ended.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::array<std::uint8_t, 4096> chunk;
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - available_out);
  }
  BrotliDecoderDestroyInstance(decoder);
  // A truncated stream stops the loop asking for more input, and bytes left after a complete
  // stream mean the data is not one whole page. Both are refused, so no partial page is returned.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Every started group of three bytes gives four characters: the 16 nonce bytes need (16 + 2) / 3
  // * 4 = 24, the last two of them "=".
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t left = bytes.size() - i;
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
    text += kAlphabet[(group >> 18) & 63];
    text += kAlphabet[(group >> 12) & 63];
    text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    text += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return text;
}

std::optional<std::string> fresh_nonce() {
  std::array<std::uint8_t, kNonceBytes> bytes;
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what is already filled.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  return base64(bytes);
}

void replace_placeholder(std::string& html, std::string_view nonce) {
  for (std::size_t at = html.find(kStyleNoncePlaceholder); at != std::string::npos;
       at = html.find(kStyleNoncePlaceholder, at + nonce.size())) {
    html.replace(at, kStyleNoncePlaceholder.size(), nonce);
  }
}

std::string_view without_query_or_fragment(std::string_view path) {
  return path.substr(0, path.find_first_of("?#"));
}

}  // namespace

std::optional<ServedPage> serve_local_page(std::string_view request_path,
                                           const SecurityConfig& config) {
  const PackedPage* page = page_for_request(without_query_or_fragment(request_path));
  if (page == nullptr) return std::nullopt;
  auto html = brotli_decompress(page->brotli);
  if (!html) return std::nullopt;

  ServedPage served;
  std::optional<std::string> nonce;
  // Only a page whose style carries the placeholder gets a nonce, and with it a policy entry.
  if (html->find(kStyleNoncePlaceholder) != std::string::npos) {
    nonce = fresh_nonce();
    // Without random bytes the page is withheld rather than served with the placeholder, a fixed
    // and known text, as its nonce.
    if (!nonce) return std::nullopt;
    replace_placeholder(*html, *nonce);
  }
  served.html = std::move(*html);
  served.content_security_policy = policy_for_page(
      config, page->script_digests, nonce ? std::optional<std::string_view>(*nonce) : std::nullopt);
  return served;
}

}  // namespace vossel
