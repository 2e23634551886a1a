// How the app tells the page the way it was installed: the Debian package's file list, the
// release archive's versioned layout, or neither.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/test_app.h"
#include "update/install.h"

namespace vossel::update {
namespace {

namespace stdfs = std::filesystem;
using testing::write_file;

// Builds one tree that holds a packaged program, an archive with two versions and a build folder,
// then asks about one program at a time. The folder of package lists is passed in, so each case
// decides what the package claims to own.
TEST(BundleType, TellsTheInstallationFromWhereTheProgramLives) {
  testing::TempDir dir;
  const stdfs::path root = dir.path();
  const stdfs::path lists = root / "dpkg-info";
  const stdfs::path system_program = root / "usr/bin/vossel-rovaru";
  write_file(system_program, "program");
  // The target is relative to the link's own folder, so it leads to root/usr/bin and gives the
  // same program a second path.
  stdfs::create_directory_symlink("usr/bin", root / "bin");  // a merged /usr
  const stdfs::path archive = root / "home/.local/lib/vossel-rovaru";
  write_file(archive / "versions/0.1.21/bin/vossel-rovaru", "program");
  write_file(archive / "versions/0.2.0/bin/vossel-rovaru", "program");
  // Resolved from the archive folder, where the link lies, so `current` leads to 0.2.0 and the
  // older version is reached only by its own path.
  stdfs::create_directory_symlink("versions/0.2.0", archive / "current");
  const stdfs::path build = root / "build/test/vossel-rovaru";
  write_file(build, "program");
  const std::string list_file = std::string(kDebianPackage) + ".list";

  // The listed path and the started path may differ by a link, in either direction, and still
  // match. In the build folder row a list exists but names another program, so the answer is none.
  const struct {
    const char* name;
    std::string package_list;  // empty: no list at all
    stdfs::path program;
    std::optional<std::string> expected;
  } cases[] = {
      {"listed by the package", "/.\n" + root.string() + "/usr\n" + system_program.string() + "\n",
       system_program, "deb"},
      {"listed through a linked folder", (root / "bin/vossel-rovaru").string() + "\n",
       system_program, "deb"},
      {"started through a linked folder", system_program.string() + "\n",
       root / "bin/vossel-rovaru", "deb"},
      {"the package lists other files only", (root / "usr/bin/other").string() + "\n",
       system_program, std::nullopt},
      {"no package installed", "", system_program, std::nullopt},
      {"the version in use", "", archive / "versions/0.2.0/bin/vossel-rovaru", "archive"},
      {"through the current link", "", archive / "current/bin/vossel-rovaru", "archive"},
      {"an older version still running after an update", "",
       archive / "versions/0.1.21/bin/vossel-rovaru", "archive"},
      {"a build folder", system_program.string() + "\n", build, std::nullopt},
      {"a program that does not exist", "", root / "nowhere/vossel-rovaru", std::nullopt},
  };
  for (const auto& c : cases) {
    // Clears the list of the case before; otherwise a row with an empty package_list would still
    // find it.
    stdfs::remove_all(lists);
    if (!c.package_list.empty()) write_file(lists / list_file, c.package_list);
    EXPECT_EQ(bundle_type(c.program, lists), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace vossel::update
