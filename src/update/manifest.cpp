/*
 * Turns the update endpoint's JSON answer into a manifest whose fields have been checked, and
 * decides whether what it offers is the signed release and an update. read_manifest parses the
 * body, checks the version, notes and date, and moves the whole object into Manifest::raw;
 * archive_for later takes the download address and signature from there, so a missing one shows up
 * only at that point. check_signed_release and is_update work on values passed in and share no
 * state with the rest. Bad input comes back as a Result failure whose text is made to be shown.
 */
#include "update/manifest.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/json_decode.h"
#include "update/echo.h"

namespace vossel::update {
namespace {

// The pointer leads into `object`, so it is valid only while that value lives unchanged. An absent
// key gives nullptr, while a key set to null gives a pointer to a null value; callers rely on the
// difference.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// An optional text field: absent or null leaves it empty, a string fills it, anything else is
// refused with the type it has.
Result<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
  std::optional<std::string> value;
  // decode_field yields something only when it fails; otherwise it has left its result in `value`.
  if (auto failed = json::decode_field(member(object, key), key, value)) return *failed;
  return value;
}

// Unlike an optional text, a null counts as not set here and is refused with the same message as
// an absent key.
Result<std::string> archive_field(const nlohmann::json& object, const char* key) {
  const nlohmann::json* value = member(object, key);
  if (value == nullptr || value->is_null()) {
    return fail(std::string("the `") + key + "` field was not set on the updater response");
  }
  return json::decode_string(*value);
}

// A small cursor over the date-time text.
class Cursor {
 public:
  // Keeps a view, not a copy, so the text must outlive the cursor.
  explicit Cursor(std::string_view text) : text_(text) {}

  // Reads exactly `count` digits and moves on only when all of them are digits; after "premature
  // end" or "invalid characters" the position is unchanged. A range failure comes after the move.
  // Callers ask for at most 4 digits, so `value` cannot overflow.
  Result<int> digits(std::size_t count, int low, int high) {
    if (at_ + count > text_.size()) return fail("premature end of input");
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[at_ + i];
      if (c < '0' || c > '9') return fail("invalid characters");
      value = value * 10 + (c - '0');
    }
    at_ += count;
    if (value < low || value > high) return fail("input is out of range");
    return value;
  }
  // Takes one of `choices`; nullopt-like failure when the next character is another one.
  Result<char> one_of(std::string_view choices) {
    if (at_ >= text_.size()) return fail("premature end of input");
    const char c = text_[at_];
    if (choices.find(c) == std::string_view::npos) return fail("invalid characters");
    ++at_;
    return c;
  }
  bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }
  // Has no bounds check of its own: call it only after next_is() returned true.
  void skip() { ++at_; }
  bool at_end() const { return at_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

bool leap_year(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// `month` must be 1 to 12, since it indexes the table; check_rfc3339 ensures this before it calls.
// February 2024 gives 29, February 1900 gives 28.
int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Turns the JSON library's exceptions into failures. parse_error derives from the library's
// general exception, so its handler has to stand first or the byte position would be lost.
Result<nlohmann::json> parse_answer(std::string_view body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::parse_error& error) {
    // The reader's own text names its internals; the position is what helps whoever serves it.
    return fail("the update endpoint's answer is not JSON (at byte " + std::to_string(error.byte) +
                ")");
  } catch (const nlohmann::json::exception&) {
    // Reached for errors that are not about syntax, such as a number too large to represent.
    return fail("the update endpoint's answer is not JSON");
  }
}

}  // namespace

Result<void> check_rfc3339(std::string_view text) {
  Cursor cursor(text);
  auto year = cursor.digits(4, 0, 9999);
  if (!year) return year.failure();
  if (auto dash = cursor.one_of("-"); !dash) return dash.failure();
  auto month = cursor.digits(2, 1, 12);
  if (!month) return month.failure();
  if (auto dash = cursor.one_of("-"); !dash) return dash.failure();
  auto day = cursor.digits(2, 1, 31);
  if (!day) return day.failure();
  // The range 1 to 31 above does not depend on the month, so 2023-02-29 gets past it and is
  // refused here, as 29 exceeds 28.
  if (*day > days_in_month(*year, *month)) return fail("input is out of range");
  if (auto separator = cursor.one_of("Tt "); !separator) return separator.failure();
  // Hours, minutes and seconds; a second of 60 is a leap second.
  const int limits[] = {23, 59, 60};
  // The colon is expected before the second and third part only, which reads "10:00:00" as 10,
  // then :00, then :00.
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (auto colon = cursor.one_of(":"); !colon) return colon.failure();
    }
    if (auto part = cursor.digits(2, 0, limits[i]); !part) return part.failure();
  }
  if (cursor.next_is('.')) {
    cursor.skip();
    // A dot needs at least one digit after it, so "10:00:00.Z" is refused.
    if (auto first = cursor.digits(1, 0, 9); !first) return first.failure();
    // Takes further digits until one fails. That failed read does not move the cursor, so for
    // ".5+02:00" it stops on the "+", which the zone check reads next.
    while (!cursor.at_end() && cursor.digits(1, 0, 9)) {
    }
  }
  // The zone is required: a text that ends after its seconds fails here with "premature end of
  // input".
  auto zone = cursor.one_of("Zz+-");
  if (!zone) return zone.failure();
  if (*zone == '+' || *zone == '-') {
    if (auto hours = cursor.digits(2, 0, 23); !hours) return hours.failure();
    if (auto colon = cursor.one_of(":"); !colon) return colon.failure();
    if (auto minutes = cursor.digits(2, 0, 59); !minutes) return minutes.failure();
  }
  if (!cursor.at_end()) return fail("trailing input");
  return {};
}

Result<Manifest> read_manifest(std::string_view body) {
  auto parsed_answer = parse_answer(body);
  if (!parsed_answer) return parsed_answer.failure();
  nlohmann::json raw = std::move(*parsed_answer);
  if (!raw.is_object()) return json::invalid_type(raw, "a map");

  Manifest manifest;
  const nlohmann::json* version = member(raw, "version");
  // Only an absent key is reported as missing; a null goes on to decode_string like any other
  // value.
  if (version == nullptr) return json::missing_field("version");
  auto version_text = json::decode_string(*version);
  if (!version_text) return version_text.failure();
  auto parsed = parse_version(*version_text);
  if (!parsed) return fail("invalid value for `version`: " + parsed.error());
  manifest.version = std::move(*parsed);
  manifest.version_text = std::move(*version_text);

  auto notes = optional_text(raw, "notes");
  if (!notes) return notes.failure();
  manifest.notes = std::move(*notes);
  auto pub_date = optional_text(raw, "pub_date");
  if (!pub_date) return pub_date.failure();
  if (pub_date->has_value()) {
    // The date is only checked, not converted; the manifest keeps the text as it was written.
    if (auto readable = check_rfc3339(**pub_date); !readable) {
      return fail("invalid value for `pub_date`: " + readable.error());
    }
  }
  manifest.pub_date = std::move(*pub_date);
  // Only the type of "platforms" is checked here. Its entries are left to archive_for, so a faulty
  // entry for another platform does not spoil the manifest.
  const nlohmann::json* platforms = member(raw, "platforms");
  if (platforms != nullptr && !platforms->is_null() && !platforms->is_object()) {
    return json::invalid_type(*platforms, "a map");
  }
  // `version` and `platforms` point into `raw`, so this move must stay after their last use.
  manifest.raw = std::move(raw);
  return manifest;
}

Result<ReleaseArchive> archive_for(const Manifest& manifest, std::string_view platform) {
  const nlohmann::json* entry = &manifest.raw;
  const nlohmann::json* platforms = member(manifest.raw, "platforms");
  // Once "platforms" is an object, the manifest's own "url" and "signature" are no fallback, even
  // if the platform is not in it. A null "platforms" counts as absent.
  if (platforms != nullptr && platforms->is_object()) {
    const auto found = platforms->find(std::string(platform));
    if (found == platforms->end()) {
      return fail("the platform `" + echoed(platform) +
                  "` was not found in the response `platforms` object");
    }
    if (!found->is_object()) return json::invalid_type(*found, "a map");
    entry = &*found;
  }
  auto url = archive_field(*entry, "url");
  if (!url) return url.failure();
  auto signature = archive_field(*entry, "signature");
  if (!signature) return signature.failure();
  return ReleaseArchive{std::move(*url), std::move(*signature)};
}

Result<SignedRelease> check_signed_release(std::string_view trusted_comment,
                                           std::string_view version, std::string_view platform) {
  // "<name> <version> <platform>": three words, single spaces, nothing else.
  std::vector<std::string_view> words;
  // Stops after a fourth word, which is enough to prove that there are not three. A double or
  // trailing space yields an empty word: "a b c " splits into "a", "b", "c" and "", four words,
  // and is refused. For the last word find() gives npos, which min() turns into the end of the
  // text.
  for (std::size_t start = 0; words.size() <= 3;) {
    const std::size_t space = std::min(trusted_comment.find(' ', start), trusted_comment.size());
    words.push_back(trusted_comment.substr(start, space - start));
    if (space == trusted_comment.size()) break;
    start = space + 1;
  }
  const std::string offered = "version " + echoed(version) + " for " + echoed(platform);
  if (words.size() != 3 || words[0] != kReleaseName || words[1].empty() || words[2].empty()) {
    return fail("the update's signature does not name a release (its trusted comment is \"" +
                echoed(trusted_comment) + "\"), but the manifest offers it as " + offered);
  }
  // Compares the texts, not their precedence, so two spellings of equal rank still count as
  // different releases.
  if (words[1] != version || words[2] != platform) {
    return fail("the update is signed as version " + echoed(words[1]) + " for " + echoed(words[2]) +
                ", but the manifest offers it as " + offered);
  }
  // The words are views into `trusted_comment`, so they are copied for the result to outlive it.
  return SignedRelease{std::string(words[1]), std::string(words[2])};
}

// `order` is the offered version relative to the running one. With 0.2.0 running, an offered
// 0.1.21 gives a negative order and counts only when downgrades are allowed; an equal one gives
// false either way.
bool is_update(const Version& running, const Version& offered, Downgrades downgrades) {
  const auto order = precedence(offered, running);
  return order > 0 || (downgrades == Downgrades::allow && order < 0);
}

}  // namespace vossel::update
