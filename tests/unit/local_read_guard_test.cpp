/*
 * Pins down which local paths may be read, and which of the refusal messages a refused path gets.
 * Tests arrange folders, links, settings or platform services first, then pass a path to
 * verdict(), which folds the outcome into one string. The expectations together fix an order:
 * protected names and system prefixes refuse first, then some allowed folder must resolve, and
 * only then do containment and external volume prefixes count. One test calls
 * push_canonical_root() directly to show how the list of roots is built.
 */
#include "commands/local_read_guard.h"

#include <gtest/gtest.h>

#include "commands/app_settings.h"
#include "commands/settings_store.h"
#include "support/test_app.h"

namespace vossel {
namespace {

namespace stdfs = std::filesystem;
using testing::TempDir;
using testing::TestApp;
using testing::write_file;

constexpr const char* kAllowed = "";
constexpr const char* kNotAllowed = "Path not allowed";
constexpr const char* kOutside =
    "File must be in your user folders (Downloads, Documents, Desktop, etc.)";

// Folds both outcomes into one string, so a table row can compare success and a particular refusal
// in the same way, and a wrong message fails as surely as a wrong decision.
std::string verdict(App& app, const stdfs::path& path) {
  auto result = ensure_allowed_local_read_path(app, path);
  return result ? kAllowed : result.error();
}

struct Case {
  const char* name;
  std::string path;  // relative paths are taken inside the test home
  const char* expected;
};

// The guard is handed canonical paths and never touches the file, so paths that do not exist
// (under /media, /Volumes, /Library) can be judged without creating anything there.
TEST(LocalReadGuard, DenyRulesRunBeforeTheAllowedFolders) {
  TestApp t;
  // Downloads has to exist to resolve as a root, so the refusals below it show a deny rule
  // overruling a folder that is otherwise allowed.
  stdfs::create_directories(t.downloads());
  // On a POSIX system a backslash is an ordinary character, so "a\.SSH\b.wav" is one file name and
  // no component equals ".ssh". Such rows are refused by a search for text fragments, while the
  // rows with slashes are refused by comparing whole components. That is why ".sshkeys" and
  // ".gnupg.wav" pass.
  const Case cases[] = {
      {"protected name inside an allowed root", "Downloads/.aws/kick.wav", kNotAllowed},
      {"protected names fold ASCII case", "Downloads/.SSH/kick.wav", kNotAllowed},
      {"kube", "work/.Kube/config.wav", kNotAllowed},
      {"password store has no fragment, only the name", ".password-store/x.wav", kNotAllowed},
      {"protected name as the last component", "Downloads/.gnupg", kNotAllowed},
      {"longer name is not protected", ".sshkeys/kick.wav", kAllowed},
      {"name only starting like a protected one", "Downloads/.gnupg.wav", kAllowed},
      {"backslash fragment inside a file name", "Downloads/a\\.SSH\\b.wav", kNotAllowed},
      {"credentials fragment needs no trailing separator",
       "Downloads/x\\AppData\\Roaming\\Microsoft\\Credentials2.wav", kNotAllowed},
      {"keychains fragment", "Documents/a\\library\\keychains\\b.wav", kNotAllowed},
      {"one backslash is not a fragment", "Downloads/\\.ssh.wav", kAllowed},
      {"the home folder itself", "", kAllowed},
      {"plain file in home", "kick.wav", kAllowed},
      {"system prefix", "/etc/passwd", kNotAllowed},
      {"system prefixes are case-sensitive", "/Library/Audio/x.wav", kNotAllowed},
      {"lower-case library is judged by the roots", "/library/Audio/x.wav", kOutside},
      {"prefix needs its separator", "/etc", kOutside},
      {"prefix is not a text prefix", "/etcetera/x.wav", kOutside},
      {"usr", "/usr/share/sounds/x.wav", kNotAllowed},
      {"sbin", "/sbin/x.wav", kNotAllowed},
      {"System", "/System/x.wav", kNotAllowed},
      {"external volume", "/Volumes/Drive/x.wav", kAllowed},
      {"external media", "/media/usb/kick.wav", kAllowed},
      {"external mnt", "/mnt/x.wav", kAllowed},
      {"volume prefix itself is not a volume", "/Volumes", kOutside},
      {"volume prefix is case-sensitive", "/MEDIA/usb/kick.wav", kOutside},
      {"protected name on an external volume", "/media/usb/.ssh/id.wav", kNotAllowed},
      {"drive mounted by the desktop's volume manager", "/run/media/u/Drive/kick.wav", kAllowed},
      {"the volume manager's folder itself is not a volume", "/run/media", kOutside},
      {"the volume manager's prefix is not a text prefix", "/run/mediax/kick.wav", kOutside},
      {"the volume manager's prefix is case-sensitive", "/Run/Media/u/kick.wav", kOutside},
      {"other folders under /run are not volumes", "/run/user/1000/kick.wav", kOutside},
      {"protected name on the volume manager's drive", "/run/media/u/D/.aws/x.wav", kNotAllowed},
      {"outside every root", "/opt/x.wav", kOutside},
  };
  for (const auto& c : cases) {
    // An absolute path is used as it stands and the rest are joined to the home. The row with an
    // empty path becomes the home with a trailing separator, so that form has to count as the root
    // too.
    const stdfs::path path = c.path.starts_with("/") ? stdfs::path(c.path) : t.home / c.path;
    EXPECT_EQ(verdict(t.app, path), c.expected) << c.name << ": " << path;
  }
}

// The standard folders of the test's home, on a platform whose volume manager mounts drives
// nowhere beyond the places every platform shares.
class FoldersWithoutOwnVolumes final : public platform::StandardFolders {
 public:
  // Keeps a reference, not a copy, so the wrapped folders must outlive this object.
  explicit FoldersWithoutOwnVolumes(const platform::StandardFolders& folders) : folders_(folders) {}
  // Only the folder lookup is forwarded. Anything else a platform may add stays at the base
  // class's own answer, which is how the extra mount place disappears while the home's folders
  // remain the same.
  std::optional<stdfs::path> lookup(platform::Folder folder) const override {
    return folders_.lookup(folder);
  }

 private:
  const platform::StandardFolders& folders_;
};

TEST(LocalReadGuard, VolumeManagerPrefixComesFromThePlatform) {
  TestApp t;
  FoldersWithoutOwnVolumes folders(t.folders);
  // The second app shares the picker, main thread and drag services with the first, so the
  // differing verdicts below can only come from the folders object. That object is declared before
  // the app and so is destroyed after it.
  App app(AppIdentity{testing::kTestBundle},
          platform::Services{folders, t.picker, t.main_thread, t.drag});
  EXPECT_EQ(verdict(app, "/run/media/u/Drive/kick.wav"), kOutside);
  EXPECT_EQ(verdict(app, "/media/u/Drive/kick.wav"), kAllowed);
  EXPECT_EQ(verdict(t.app, "/run/media/u/Drive/kick.wav"), kAllowed);
}

TEST(LocalReadGuard, RootsAreCanonicalAndStoredOnce) {
  TempDir dir;
  const stdfs::path real = dir.path() / "Samples";
  stdfs::create_directories(real);
  stdfs::create_directory_symlink(real, dir.path() / "link");

  std::vector<stdfs::path> roots;
  // Six calls follow. Four spell the same folder through a link, a trailing slash, a doubled slash
  // and a step up and back, one names nothing that exists, and one names a file.
  push_canonical_root(roots, dir.path() / "link");
  push_canonical_root(roots, real.string() + "/");
  push_canonical_root(roots, dir.path().string() + "//Samples");
  push_canonical_root(roots, dir.path() / "missing");
  write_file(dir.path() / "plain.wav", "x");
  push_canonical_root(roots, dir.path() / "plain.wav");
  push_canonical_root(roots, dir.path() / "Samples/../link");

  const stdfs::path canonical_real = stdfs::canonical(real);
  // The four spellings collapse into the first root, the missing path adds nothing, and the file
  // becomes the second root. The size is asserted fatally because the lines below index the
  // vector.
  ASSERT_EQ(roots.size(), 2u);
  EXPECT_EQ(roots[0], canonical_real);
  // The guard checks containment, so a root that names a file does no harm; it only has to
  // exist and resolve.
  EXPECT_EQ(roots[1], stdfs::canonical(dir.path() / "plain.wav"));
}

TEST(LocalReadGuard, RootReachedThroughALinkCountsAtItsTarget) {
  TestApp t;
  const stdfs::path store = t.root.path() / "music-store";
  stdfs::create_directories(store);
  // Music in the home is only a link, and its target lies outside the home, so the home root can't
  // be what allows the first path.
  stdfs::create_directory_symlink(store, t.home / "Music");

  // The guard receives canonical paths, which name the target and never the link. The match
  // therefore works only if the root was resolved to its target as well.
  EXPECT_EQ(verdict(t.app, stdfs::canonical(store) / "kick.wav"), kAllowed);
  EXPECT_EQ(verdict(t.app, stdfs::canonical(t.root.path()) / "music-store2/kick.wav"), kOutside);
}

TEST(LocalReadGuard, ContainmentIsByComponents) {
  TestApp t;
  const stdfs::path audio = stdfs::canonical(t.root.path()) / "Audio";
  stdfs::create_directories(audio);
  // Points the music folder at a place outside the home. The entry is written after the app was
  // built but before the first check, and it still has to take effect.
  write_file(t.home / ".config/user-dirs.dirs", "XDG_MUSIC_DIR=\"" + audio.string() + "\"\n");

  EXPECT_EQ(verdict(t.app, audio / "kick.wav"), kAllowed);
  EXPECT_EQ(verdict(t.app, audio), kAllowed);
  // The text ".../Audio2/kick.wav" begins with ".../Audio", yet the component "Audio2" differs
  // from "Audio". A plain string prefix test would let it through.
  EXPECT_EQ(verdict(t.app, audio.string() + "2/kick.wav"), kOutside);
  EXPECT_EQ(verdict(t.app, audio.parent_path() / "Aud"), kOutside);
}

TEST(LocalReadGuard, DownloadFolderIsARootWhenItExists) {
  TestApp t;
  // Samples doesn't exist yet and canonical() fails on a missing path, so the parent is resolved
  // first and the name is appended.
  const stdfs::path samples = stdfs::canonical(t.root.path()) / "Samples";
  ASSERT_TRUE(save_folder(t.app, samples.string()));
  EXPECT_EQ(verdict(t.app, samples / "kick.wav"), kOutside);

  // Nothing is saved again here. Creating the folder alone turns the verdict round, so roots have
  // to be worked out at the time of the check and not remembered from the earlier refusal.
  stdfs::create_directories(samples);
  EXPECT_EQ(verdict(t.app, samples / "sub/kick.wav"), kAllowed);
}

TEST(LocalReadGuard, FirstUseSavesTheDefaultFolder) {
  TestApp t;
  // A check is not free of side effects: finding the roots resolves the download folder, and with
  // none stored that writes the default into the settings.
  EXPECT_EQ(verdict(t.app, t.home / "kick.wav"), kAllowed);
  EXPECT_EQ(t.read_settings()["download_folder"], t.default_folder().string());
}

TEST(LocalReadGuard, UnresolvableDownloadFolderLeavesTheOtherRoots) {
  // A data folder that cannot be created makes saving the default fail, so the download folder
  // cannot be resolved; its message must not reach the caller.
  TestApp t;
  // A regular file now stands where a directory is needed, so creating anything below .local/share
  // fails.
  write_file(t.home / ".local/share", "not a folder");
  EXPECT_EQ(verdict(t.app, t.home / "kick.wav"), kAllowed);
  EXPECT_EQ(verdict(t.app, "/opt/kick.wav"), kOutside);
}

TEST(LocalReadGuard, NoRootAtAllRefusesEvenExternalVolumes) {
  // A home below a regular file: every folder under it is missing and none can be created, so
  // neither the download folder nor any standard folder resolves.
  TempDir outside;
  write_file(outside.path() / "plain", "");
  TestApp t((outside.path() / "plain/home").string());
  for (const char* path :
       {"/media/usb/kick.wav", "/Volumes/Drive/x.wav", "/run/media/u/D/x.wav", "/tmp/x.wav"}) {
    // These prefixes are allowed or judged as outside when some root resolves. Here they get a
    // third message, because an empty list of roots ends the check before volumes are considered.
    EXPECT_EQ(verdict(t.app, path), "Could not resolve allowed folders") << path;
  }
  // The deny rules still come first.
  EXPECT_EQ(verdict(t.app, "/etc/passwd"), kNotAllowed);
}

}  // namespace
}  // namespace vossel
