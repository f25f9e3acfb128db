#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (only what is missing).
set -euo pipefail
PACKAGES=(
  cmake g++ make pkg-config
  qt6-base-dev qt6-translations-l10n libqcustomplot-dev qtkeychain-qt6-dev libsqlite3-dev libgl1-mesa-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  dbus gnome-keyring libsecret-1-0 xvfb xauth
  nodejs
  chromium
  iptables
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# npm comes with some nodejs builds and is a package of its own in others.
command -v npm >/dev/null 2>&1 || missing+=(npm)
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
