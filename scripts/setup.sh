#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the suite needs.
# Safe to run again: only missing packages are installed.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake ninja-build ccache pkg-config git
  # The linker the build uses when it is there
  lld
  libboost1.81-dev libboost-system1.81-dev libboost-filesystem1.81-dev
  libboost-thread1.81-dev libboost-program-options1.81-dev
  libssl-dev openssl nlohmann-json3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  protobuf-compiler libprotobuf-dev python3 python3-protobuf
  libhidapi-dev libusb-1.0-0-dev libudev-dev libsystemd-dev
  # Classic Bluetooth on a real machine: SDP and RFCOMM sockets
  libbluetooth-dev
  # systemd-analyze, which checks the auto-framing daemon's units
  systemd
  libspdlog-dev libfmt-dev
  python3-cryptography
  # The Tarsk fixture generator's CRC-32/MPEG-2
  python3-crcmod
  rapidjson-dev libexpected-dev libboost-stacktrace1.81-dev libyuv-dev libturbojpeg0-dev uuid-dev
  libjpeg-turbo-progs ffmpeg python3-opencv python3-numpy libopencv-dev
  # Head detection: OpenCV's face cascades and the ONNX model builder for test models (the sample
  # pictures come from python3-skimage, below)
  opencv-data python3-onnx
  zip unzip coreutils procps util-linux
  libcurl4-openssl-dev libpacparser-dev zlib1g-dev tinyproxy curl
  # The provider's input tracker: XInput 2 raw events
  libxi-dev
  # The fuzz targets (scripts/fuzz.sh): clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev llvm
  # The desktop: X11, XTest and GIO; the X server, window manager and tools the tests run, and a
  # private message bus for the logind tests
  libx11-dev libxtst-dev libglib2.0-dev xvfb x11-utils x11-xserver-utils openbox xdotool dbus-daemon
  # The highlight library: X11 with RandR, shared memory, shapes, composite,
  # render and damage; OpenGL ES over EGL on Mesa's software renderer; cairo
  # with the URW fonts for the focus screen's title
  libxrandr-dev libxext-dev libxfixes-dev libxcomposite-dev libxrender-dev libxdamage-dev
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri libcairo2-dev libfontconfig-dev fonts-urw-base35
  # and its tests: a private X server with a compositing manager, window dumps read in numpy
  xcompmgr x11-apps x11-xserver-utils
  # The audio layer: libpulse, and the private sound server and tools its tests run
  libpulse-dev pulseaudio pulseaudio-utils
  # The debugger that opens the crash handler's minidumps in the tests
  lldb python3-lldb-14
  # The updater: installer images (libarchive), the autostart entry's check, and a user and group
  # database of the tests' own for the usage monitor's administrator check
  libarchive-dev desktop-file-utils libnss-wrapper
  # The firmware libraries' system log under CADRO_ROOT: a datagram socket the tests read with socat
  socat
  # The installer: its window on Qt 5 Widgets with its translations, the fonts of its pages (Noto Sans
  # and, for Japanese, Korean and Chinese text, its CJK glyphs), the
  # administrator prompt, ImageMagick's import for its screenshots, logind's stand-in on a private
  # bus in its tests, and the image script's relocation of the programs
  qtbase5-dev qttools5-dev qttools5-dev-tools fonts-noto-core fonts-noto-cjk pkexec imagemagick python3-dbus python3-gi
  patchelf
  # HalvoDongleUpdater: dfu-suffix, which makes the DFU files its tests download, and the USB
  # vendor names of usb.ids
  dfu-util usb.ids
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The sample pictures the head detector is tried on (astronaut, coffee, chelsea) from Debian's
# python3-skimage. The package itself cannot be installed beside libboost1.81-dev (its scipy
# needs pythran, which needs libboost-dev 1.74), so its .deb is fetched by apt and only the
# pictures are unpacked.
SKIMAGE_DATA=/usr/local/share/cadro/skimage-data
install_skimage_pictures() {
  local pictures=(astronaut.png coffee.png chelsea.png) p have=1
  for p in "${pictures[@]}"; do [ -s "$SKIMAGE_DATA/$p" ] || have=0; done
  [ $have -eq 1 ] && return 0
  need_root "unpacking the sample pictures into $SKIMAGE_DATA"
  local work
  work="$(mktemp -d)"
  chmod 0755 "$work"
  # apt downloads as its user _apt, which must be able to write the folder; otherwise it warns
  # and downloads as root.
  if id -u _apt >/dev/null 2>&1; then $SUDO chown _apt "$work"; fi
  (cd "$work" && $SUDO apt-get -o DPkg::Lock::Timeout=1200 download -qq python3-skimage)
  $SUDO mkdir -p "$SKIMAGE_DATA"
  dpkg-deb --fsys-tarfile "$work"/python3-skimage_*.deb |
    $SUDO tar -x -C "$SKIMAGE_DATA" --strip-components=7 \
      "${pictures[@]/#/./usr/lib/python3/dist-packages/skimage/data/}"
  $SUDO rm -rf "$work"
  echo "setup: sample pictures in $SKIMAGE_DATA"
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
# What needs root, told before anything is tried without a way to it.
need_root() {
  if [ -n "$SUDO" ] && ! command -v sudo >/dev/null; then
    echo "setup: $1 needs root, and there is no sudo here: run ./scripts/setup.sh as root once" >&2
    exit 1
  fi
}

if [ ${#missing[@]} -eq 0 ]; then
  install_skimage_pictures
  echo "setup: all ${#PACKAGES[@]} packages present"
  exit 0
fi

need_root "installing ${missing[*]}"
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get -o DPkg::Lock::Timeout=1200 update -qq
$SUDO apt-get -o DPkg::Lock::Timeout=1200 install -y -qq --no-install-recommends "${missing[@]}"
install_skimage_pictures
