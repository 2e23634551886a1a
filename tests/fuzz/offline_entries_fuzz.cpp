// The offline entries' reader: any JSON value either decodes or fails with a message, and what
// decodes writes back to JSON that decodes to the same entries. The timestamp text is checked
// for every whole number of seconds.

#include <cstring>

#include <nlohmann/json.hpp>

#include "commands/offline_entries.h"
#include "fuzz/fuzz_support.h"

using namespace vossel;

namespace {

void check_timestamp(std::int64_t seconds) {
  const std::string text = chrono_like_timestamp(seconds);
  // YYYY-MM-DDTHH:MM:SSZ, with a year of four or more digits.
  fuzzing::expect(text.size() >= 20 && text.back() == 'Z', "timestamp shape", text);
  const std::size_t t = text.size() - 10;
  fuzzing::expect(text[t] == 'T' && text[t - 3] == '-' && text[t - 6] == '-' &&
                      text[t + 3] == ':' && text[t + 6] == ':',
                  "timestamp separators", text);
  if (seconds <= 0) fuzzing::expect(text == "1970-01-01T00:00:00Z", "negative time", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 8) {
    std::int64_t seconds;
    std::memcpy(&seconds, data, sizeof seconds);
    check_timestamp(seconds);
  }
  const auto value = nlohmann::json::parse(fuzzing::as_text(data, size), nullptr, false);
  if (value.is_discarded()) return 0;
  auto entries = decode_offline_entries(value);
  auto entry = decode_offline_entry(value);
  if (entries) {
    nlohmann::json written = nlohmann::json::array();
    for (const auto& decoded : *entries) written.push_back(to_json(decoded));
    auto again = decode_offline_entries(written);
    fuzzing::expect(again && *again == *entries, "entries do not survive writing");
  }
  if (entry) {
    auto again = decode_offline_entry(to_json(*entry));
    fuzzing::expect(again && *again == *entry, "an entry does not survive writing");
  }
  return 0;
}
