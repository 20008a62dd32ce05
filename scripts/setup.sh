#!/usr/bin/env bash
# Installs every Debian package that building, running and testing need.
# Safe to run again: packages already present are left alone, and the
# package lists are refreshed only when something is missing.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache mold git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libasio-dev libspdlog-dev libboost-dev
  nlohmann-json3-dev libpugixml-dev libicu-dev libssl-dev libzip-dev libgmp-dev
  libexpat1-dev
  libsecret-1-dev gnome-keyring dbus dbus-x11 libsecret-tools
  libcurl4-openssl-dev
  qt6-base-dev qt6-base-dev-tools qt6-declarative-dev qt6-multimedia-dev libqt6opengl6-dev qt6-svg-dev
  libxdo-dev xvfb xdg-utils x11-utils libx11-dev libxtst-dev
  libsystemd-dev
  libjs-highlight.js fonts-inconsolata
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good sound-theme-freedesktop
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
