#pragma once
// What the fuzz targets share: a check that stops the run with a report libFuzzer keeps as a
// crasher, and a view of the input as text.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vossel::fuzzing {

// Abort leaves the input in crash-<hash> for the regression corpus.
[[noreturn]] inline void violated(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property violated: %s: %.*s\n", what, static_cast<int>(detail.size()),
               detail.data());
  std::abort();
}

inline void expect(bool holds, const char* what, std::string_view detail = {}) {
  if (!holds) violated(what, detail);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// What a comparison with a general JSON library must leave aside: JSON leaves repeated keys to
// the reader, and the program refuses some repeats that the library takes; and the program
// limits nesting, which the library does not.
struct Shape {
  bool repeated_key = false;
  std::size_t depth = 0;
  bool comparable() const { return !repeated_key && depth <= 100; }
};

inline Shape shape_of(std::string_view text) {
  struct Keys : nlohmann::json_sax<nlohmann::json> {
    std::vector<std::set<std::string>> open;
    std::size_t arrays = 0;
    std::size_t deepest = 0;
    bool repeated = false;
    void nest() { deepest = std::max(deepest, open.size() + arrays); }
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override {
      open.emplace_back();
      nest();
      return true;
    }
    bool key(string_t& key) override {
      if (!open.back().insert(key).second) repeated = true;
      return true;
    }
    bool end_object() override {
      open.pop_back();
      return true;
    }
    bool start_array(std::size_t) override {
      ++arrays;
      nest();
      return true;
    }
    bool end_array() override {
      --arrays;
      return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }
  } keys;
  nlohmann::json::sax_parse(text, &keys);
  return Shape{keys.repeated, keys.deepest};
}

}  // namespace vossel::fuzzing
