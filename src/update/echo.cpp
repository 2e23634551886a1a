#include "update/echo.h"

#include "base/text.h"

namespace vossel::update {

std::string echoed(std::string_view text) {
  if (text.size() <= kEchoLimitBytes) return text::lossy_utf8(text);
  std::size_t cut = kEchoLimitBytes;
  // Continuation bytes (10xxxxxx) belong to the character before them.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text::lossy_utf8(text.substr(0, cut)) + "…";
}

}  // namespace vossel::update
