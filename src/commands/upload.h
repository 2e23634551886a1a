#pragma once
// Reading one local file, chosen by the page, so that it can be uploaded or played: the path
// rules, the type and size checks, and the reply's JSON form.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "commands/app.h"

namespace vossel {

struct LocalFilePayload {
  std::string filename;
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> mime_type;
};

// Accepts a name whose full Unicode lower-case form ends with an allowed download extension.
Result<void> validate_upload_filename(std::string_view filename);

// Command. Runs on a worker thread and blocks it while the file is read.
Result<LocalFilePayload> read_local_file_for_upload(App& app, std::string_view path);

enum class PayloadBytes {
  in_text,        // "bytes":[82,73,…]
  null_in_place,  // "bytes":null, for a reply whose bytes travel as binary beside the text
};

// Compact JSON: {"filename":…,"bytes":[82,73,…],"mime_type":…}. Built for files of hundreds of
// megabytes: the text is measured first and then written into one buffer of exactly that size.
std::string render_json(const LocalFilePayload& payload,
                        PayloadBytes bytes = PayloadBytes::in_text);

}  // namespace vossel
