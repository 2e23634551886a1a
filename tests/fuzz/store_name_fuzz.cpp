// The store name guard on a real data folder full of links: whatever name a page gives, a name
// the guard accepts names a file inside the data folder, and a save through it (which follows
// every link, dangling ones included) creates or changes nothing outside; the one exception is
// the app's own settings file, which may be a link kept elsewhere. An accepted name also names
// its own file again when given back in the form the guard returned, so that one file never has
// two stores.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/file_system.h"
#include "commands/settings_store.h"
#include "commands/store_name.h"
#include "fuzz/fuzz_support.h"
#include "support/test_app.h"

using namespace vossel;
namespace stdfs = std::filesystem;

namespace {

struct Fixture {
  testing::TestApp t;
  stdfs::path data;
  stdfs::path canonical_data;
  Fixture() : data(t.data_dir()) {
    const stdfs::path outside = t.home / "outside";
    stdfs::create_directories(data / "ui/deep");
    stdfs::create_directories(outside);
    testing::write_file(data / "prefs.json", "{}");
    testing::write_file(outside / "settings.json", "{}");
    testing::write_file(outside / "secret.json", "{}");
    stdfs::create_symlink("ui", data / "in-link");
    stdfs::create_symlink("deep/../..", data / "ui/back");
    stdfs::create_symlink(outside, data / "out-link");
    stdfs::create_symlink(outside / "secret.json", data / "secret.json");
    stdfs::create_symlink("../../../outside/new.json", data / "dangling-out");
    stdfs::create_symlink("missing/new.json", data / "dangling-in");
    stdfs::create_symlink("loop-b", data / "loop-a");
    stdfs::create_symlink("loop-a", data / "loop-b");
    stdfs::create_symlink("..", data / "up");
    stdfs::create_symlink(".", data / "self");
    stdfs::create_symlink(outside / "settings.json", data / kSettingsFileName);
    canonical_data = stdfs::canonical(data);
  }
};

// Whether the file that `file` finally leads to lies inside the data folder. The file is made
// the way a save makes it (opened for writing, following links to their end) when its folder
// exists, and removed again if it was new.
bool lands_inside(const Fixture& fixture, const stdfs::path& file) {
  std::error_code error;
  const bool existed = stdfs::exists(file, error);
  const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    // No file can be made there (its folder is missing or is no folder): what exists of the path
    // must still lie inside.
    const stdfs::path reached = stdfs::weakly_canonical(file, error);
    return error || fs::is_inside(reached, fixture.canonical_data);
  }
  ::close(descriptor);
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(file.c_str(), nullptr),
                                                         &std::free);
  const bool inside =
      real != nullptr && fs::is_inside(stdfs::path(real.get()), fixture.canonical_data);
  if (!existed) ::unlink(real != nullptr ? real.get() : file.c_str());
  return inside;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  const std::string_view name = fuzzing::as_text(data, size);
  const auto file = store_file_for_name(fixture.data, name);
  if (!file) {
    fuzzing::expect(!file.error().empty(), "a refusal without a text");
    return 0;
  }
  const std::string shown = file->string();
  const stdfs::path relative = file->lexically_relative(fixture.data);
  fuzzing::expect(!relative.empty() && *relative.begin() != ".." && !relative.is_absolute(),
                  "an accepted name lies outside the data folder", shown);
  for (const auto& part : relative) {
    fuzzing::expect(part != ".." && part != "." && !part.empty(),
                    "an accepted name keeps a step that is not a name", shown);
  }
  const auto again = store_file_for_name(fixture.data, relative.string());
  fuzzing::expect(again && *again == *file, "the returned name names another file", shown);
  if (relative == stdfs::path(kSettingsFileName)) return 0;
  fuzzing::expect(lands_inside(fixture, *file), "a save through the name leaves the data folder",
                  shown);
  return 0;
}
