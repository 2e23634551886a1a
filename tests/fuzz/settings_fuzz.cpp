// The settings file: whatever bytes lie at its place, loading never fails or hangs, and a save
// writes a file that loads back to the same values, so a second load and save writes the very
// same text.

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "commands/settings_store.h"
#include "fuzz/fuzz_support.h"
#include "support/test_app.h"

using namespace vossel;

namespace {

std::string read_all(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// Every input is saved twice, and a save waits for the disk; on a memory file system that wait
// is nearly nothing, which lets the fuzzer try a hundred times more inputs.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const testing::TempDir folder;
  const auto file = folder.path() / std::string(kSettingsFileName);
  testing::write_file(file, fuzzing::as_text(data, size));

  SettingsStore first(file);
  auto saved = first.save();
  fuzzing::expect(saved.ok(), "a loaded store could not be saved", saved ? "" : saved.error());
  const std::string text = read_all(file);
  const auto written = nlohmann::json::parse(text, nullptr, false);
  fuzzing::expect(written.is_object(), "the saved file is not a JSON object", text);

  SettingsStore second(file);
  fuzzing::expect(second.get("offline_library") == first.get("offline_library") &&
                      second.get("download_folder") == first.get("download_folder"),
                  "values changed across a save");
  fuzzing::expect(second.save().ok(), "a reloaded store could not be saved");
  fuzzing::expect(read_all(file) == text, "a second save wrote another text");
  return 0;
}
