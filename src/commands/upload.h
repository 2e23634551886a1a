#pragma once
// Reading one local file, chosen by the page, so that it can be uploaded or played: the path
// rules, the type and size checks, and the reply's JSON form.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_descriptor.h"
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

// A local file that passed every check of the command before its bytes are read: the path rules,
// the guard, its kind, its size, its name. It is held open, and its bytes are read from this
// descriptor only, so that what is sent is the file the guard saw even when its name has been
// given to another file since.
struct OpenedUpload {
  std::string filename;
  std::shared_ptr<const FileDescriptor> file;
  // The file's size when it was checked; exactly this many bytes are sent, from its start.
  std::uint64_t size = 0;
  std::optional<std::string> mime_type;
};

// The command's checks, with its texts, up to the reading of the bytes.
Result<OpenedUpload> open_local_file_for_upload(App& app, std::string_view path);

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
