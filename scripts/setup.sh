#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs what a fresh Debian 12 machine lacks to build, run and test Tawqi (--test), to take
# the documentation's screenshots (--screenshots), or to build and check its Debian package
# (--package). Safe to run again: only missing packages are
# installed.
set -euo pipefail

BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  fonts-noto-core fonts-dejavu-core
  libsqlite3-dev libpq-dev libsodium-dev libssl-dev libsystemd-dev
  libsane-dev libsane1 libturbojpeg0-dev libjpeg62-turbo-dev qt6-image-formats-plugins qt6-translations-l10n
)
TEST_PACKAGES=(
  libgtest-dev googletest libbenchmark-dev
  xvfb xauth x11-utils
  locales
  postgresql openssl sqlite3 systemd
  postgresql-15-auto-failover
  desktop-file-utils dpkg-dev lintian appstream
  dbus-daemon at-spi2-core python3-pyatspi
)
# For the documentation's screenshots (scripts/screenshots.sh): a window manager for the frames.
SCREENSHOT_PACKAGES=(
  xvfb xauth x11-utils openbox
)
# For the Debian package and its check on a fresh Debian 12 root (scripts/package-check.sh).
PACKAGE_PACKAGES=(
  dpkg-dev debootstrap zstd imagemagick x11-utils
)

want=("${BUILD_PACKAGES[@]}")
case "${1:-}" in
  --test) want+=("${TEST_PACKAGES[@]}") ;;
  --package) want+=("${PACKAGE_PACKAGES[@]}") ;;
  --screenshots) want+=("${TEST_PACKAGES[@]}" "${SCREENSHOT_PACKAGES[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
