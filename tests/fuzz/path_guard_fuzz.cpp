// The local read guard on real folders: for any path, once it is made canonical, the guard lets
// through only files in the user's folders or on an external volume, and never anything under a
// credential folder or a system folder, however the path was written or linked.

#include <algorithm>
#include <array>

#include "base/file_system.h"
#include "base/text.h"
#include "commands/local_read_guard.h"
#include "fuzz/fuzz_support.h"
#include "support/test_app.h"

using namespace vossel;

namespace {

struct Fixture {
  testing::TestApp t;
  Fixture() {
    namespace stdfs = std::filesystem;
    stdfs::create_directories(t.default_folder() / "Drums");
    testing::write_file(t.default_folder() / "Drums/kick.wav", "RIFF");
    stdfs::create_directories(t.home / ".ssh");
    testing::write_file(t.home / ".ssh/id_ed25519", "key");
    stdfs::create_directories(t.home / "Documents");
    stdfs::create_symlink("/etc", t.downloads() / "etc-link");
    stdfs::create_symlink(t.home / ".ssh", t.home / "Documents/keys");
    stdfs::create_symlink(t.default_folder() / "Drums/kick.wav", t.home / "Documents/kick.wav");
  }
};

bool is_protected(const std::filesystem::path& path) {
  constexpr std::array<std::string_view, 6> kNames = {".ssh",   ".aws",   ".kube",
                                                      ".gnupg", ".azure", ".password-store"};
  return std::any_of(path.begin(), path.end(), [&](const std::filesystem::path& part) {
    const std::string name = text::ascii_lower(part.native());
    return std::find(kNames.begin(), kNames.end(), name) != kNames.end();
  });
}

bool starts_with_any(const std::string& text, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return text.starts_with(prefix); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fixture fixture;
  const std::string written(fuzzing::as_text(data, size));
  if (written.find('\0') != std::string::npos) return 0;  // no such path can be named
  const std::filesystem::path path =
      written.starts_with('/') ? std::filesystem::path(written) : fixture.t.home / written;
  auto canonical = fs::canonicalize(path);
  if (!canonical) return 0;
  const bool allowed = ensure_allowed_local_read_path(fixture.t.app, *canonical).ok();
  if (!allowed) return 0;
  const std::string text = canonical->string();
  fuzzing::expect(!is_protected(*canonical), "a credential folder was let through", text);
  fuzzing::expect(!starts_with_any(text, {"/etc/", "/usr/", "/bin/", "/sbin/"}),
                  "a system folder was let through", text);
  fuzzing::expect(fs::is_inside(*canonical, fixture.t.home) ||
                      starts_with_any(text, {"/media/", "/mnt/", "/Volumes/"}),
                  "a file outside the user's folders was let through", text);
  return 0;
}
