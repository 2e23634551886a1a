# Shared by the README's commands: installs what the project needs from Debian's packages and
# configures and builds one preset. Sourced, not run.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Everything the build, the app and the tests use. Node.js itself comes with the machine; it
# is installed from Debian only when missing.
PACKAGES=(
  cmake ninja-build g++ pkg-config clang-format clang libclang-rt-14-dev
  nlohmann-json3-dev libicu-dev libasio-dev libgtest-dev libgmock-dev libbenchmark-dev
  libsimdjson-dev libbrotli-dev libssl-dev libsodium-dev libcurl4-openssl-dev libarchive-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  libpng-dev xvfb xauth x11-utils xdotool webkit2gtk-driver openbox xsettingsd
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav gstreamer1.0-tools
  pulseaudio pulseaudio-utils iproute2
  minisign openssl time desktop-file-utils appstream lintian python3-minimal
  dbus-daemon python3-gi gir1.2-glib-2.0
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local missing=()
  for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$package")
    fi
  done
  command -v node >/dev/null 2>&1 || missing+=(nodejs npm)
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
      "${missing[@]}"
  fi
}

# VOSSEL_BUILD_JOBS limits the build to that many jobs on a machine shared with other builds.
# CMake reads the presets from the folder it runs in, so both steps run from the repository's
# root, wherever the script was started; the caller's folder stays its own.
build_preset() {
  local preset="$1"
  (
    cd "$ROOT"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --parallel "${VOSSEL_BUILD_JOBS:-$(nproc)}"
  )
}

# The `package` preset is a Release build that embeds a minisign public key of the test command's
# own, so that the release test can sign, check and install a release as a real one is. The key
# pair is made once, unencrypted, and kept beside the build (build/package-signing); it signs
# nothing but that test's releases.
PACKAGE_SIGNING="$ROOT/build/package-signing"
prepare_package_build() {
  if [ ! -f "$PACKAGE_SIGNING/release.key" ] || [ ! -f "$PACKAGE_SIGNING/release.pub" ]; then
    mkdir -p "$PACKAGE_SIGNING"
    minisign -G -W -f -p "$PACKAGE_SIGNING/release.pub" -s "$PACKAGE_SIGNING/release.key" >/dev/null
  fi
  (
    cd "$ROOT"
    cmake --preset package \
      -DVOSSEL_UPDATE_PUBLIC_KEY="$(base64 -w0 "$PACKAGE_SIGNING/release.pub")" >/dev/null
  )
}
