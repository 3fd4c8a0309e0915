#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Kinetta need.
# Idempotent: packages already present are skipped, so a second run does nothing.
# Works as root or through sudo.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang lld libclang-rt-14-dev
  # core libraries and test frameworks
  nlohmann-json3-dev libcpp-httplib-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # desktop shell
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  # running the app headless and its end-to-end tests
  xvfb xauth dbus openbox dunst libnotify-bin webkit2gtk-driver x11-utils mount
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  util-linux procps curl iproute2
  # benchmarks of the status endpoint
  wrk
  # page tests (Node.js itself comes from the machine; see below); ffmpeg turns
  # a photo into the fake camera's video file
  chromium ffmpeg
  # the browser extension's tests in Firefox (WebDriver BiDi)
  firefox-esr
  # Windows cross-build, its installer and tests
  mingw-w64 wine wine64 nsis
  # the Debian package and its checks
  dpkg-dev lintian desktop-file-utils appstream libxml2-utils
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

# The machine normally brings its own Node.js with npm; Debian's packages are
# only a fallback, because installing them over another Node.js conflicts.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
