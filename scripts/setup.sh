#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the suite needs.
# Safe to run again: only missing packages are installed.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config git
  libboost1.81-dev libboost-system1.81-dev libboost-filesystem1.81-dev
  libboost-thread1.81-dev libboost-program-options1.81-dev
  libssl-dev openssl nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  protobuf-compiler libprotobuf-dev python3 python3-protobuf
  libhidapi-dev libusb-1.0-0-dev libudev-dev libsystemd-dev
  libspdlog-dev libfmt-dev
  python3-cryptography
  rapidjson-dev libexpected-dev libboost-stacktrace1.81-dev libyuv-dev libturbojpeg0-dev uuid-dev
  libjpeg-turbo-progs ffmpeg python3-opencv python3-numpy libopencv-dev
  zip unzip coreutils procps util-linux
  libcurl4-openssl-dev libpacparser-dev zlib1g-dev tinyproxy curl
  # The fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev llvm
  # The desktop: X11, XTest and GIO; the X server, window manager and tools the tests run, and a
  # private message bus for the logind tests
  libx11-dev libxtst-dev libglib2.0-dev xvfb x11-utils x11-xserver-utils openbox xdotool dbus-daemon
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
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
$SUDO apt-get -o DPkg::Lock::Timeout=1200 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=1200 install -y -qq --no-install-recommends "${missing[@]}"
