#!/usr/bin/env bash
# Makes the suite's installer image from a build (./build or $CADRO_BUILD_DIR):
#   scripts/make-installer.sh [--key PRIVATE.pem] [--deployment DIR] --out DIR
# DIR/CadroInstaller.dmg is a tar archive of CadroInstaller.app, whose program carries its
# signature beside it (CadroInstaller.sig: Base64 RSA-PSS-SHA-512 by the installer key). The
# bundle's resources hold the payload Cadro.tgz (Cadro.app with every program and library), its
# SHA-256 list and size, the auto-framing daemon's own archive, the install scripts and their
# helper, the systemd units, the deployment files (those of --deployment, and installer-key.pem),
# the list of those parts (parts.sha256) and the translations. Without --key a throw-away key signs the program (for tests); the public
# half of the key used is DIR/installer-key.pem either way.
set -euo pipefail
USAGE="usage: $0 [--key PRIVATE.pem] [--deployment DIR] --out DIR"
# A relative path of the command line counts from the caller's folder.
CALLER_DIR="$PWD"
from_caller() { case "$1" in /*) echo "$1" ;; *) echo "$CALLER_DIR/$1" ;; esac; }
cd "$(dirname "$0")/.."
SOURCE_DIR="$PWD"
# The folder itself, not a link to it: find searches below it.
BUILD_DIR="$(cd "${CADRO_BUILD_DIR:-build}" && pwd -P)"

KEY="" OUT="" DEPLOYMENT=""
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help)
      echo "$USAGE"
      echo "Makes DIR/CadroInstaller.dmg, the installer image of the build (${CADRO_BUILD_DIR:-build}), and DIR/installer-key.pem,"
      echo "the public half of the key that signs its program (PRIVATE.pem, else a throw-away key); --deployment DIR"
      echo "adds the deployment files of that folder to the image."
      exit 0 ;;
    --key|--out|--deployment)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "make-installer: $1 needs a path" >&2; echo "$USAGE" >&2; exit 2; }
      # A name is kept exactly or refused: the shell would drop a trailing line feed, and the
      # lines that name the folder would not show it.
      case "$2" in
        *[[:cntrl:]]*)
          echo "make-installer: $1 $(printf '%q' "$2") is refused: its name holds a control character" >&2
          exit 2 ;;
      esac
      case "$1" in
        --key) KEY="$(from_caller "$2")" ;;
        --out) OUT="$(from_caller "$2")" ;;
        --deployment) DEPLOYMENT="$(from_caller "$2")" ;;
      esac
      shift 2 ;;
    *) echo "$USAGE" >&2; exit 2 ;;
  esac
done
[ -n "$OUT" ] || { echo "$USAGE" >&2; exit 2; }
# The image is unpacked and run from this folder, its scripts as root: it is made here, or taken
# only when it is the caller's and no one else may write it, so that no other user can put
# another bundle or older files where the image is unpacked.
refuse_out() {
  echo "make-installer: the --out folder $OUT is refused: $1 (name a new folder, or one of yours that no one else may write)" >&2
  exit 1
}
# The deployment files go into the image as they stand, so their folder is held to the same.
refuse_deployment() {
  echo "make-installer: the --deployment folder $DEPLOYMENT is refused: $1 (name a folder of yours that no one else may write)" >&2
  exit 1
}
# Nor may another user move the folder or put another in its place: every folder above it, as
# it stands (links followed), is root's or the caller's and writable by no one else, but for a
# sticky folder such as /tmp, where no one may move or remove another's entry; the installer
# refuses to run from anywhere else.
check_above() {  # check_above FOLDER [REFUSAL]
  local folder="$1" refuse="${2:-refuse_out}" owner mode
  while :; do
    owner="$(stat -c %u -- "$folder")"
    mode="$(stat -c %a -- "$folder")"
    if [ "$owner" != 0 ] && [ "$owner" != "$(id -u)" ]; then
      "$refuse" "the folder $folder above it belongs to uid $owner, not to uid $(id -u)$([ "$(id -u)" = 0 ] || echo " or 0")"
    fi
    if (( (8#$mode & 8#022) != 0 && (8#$mode & 8#1000) == 0 )); then
      "$refuse" "others may write the folder $folder above it (mode $mode)"
    fi
    [ "$folder" = / ] && return 0
    folder="$(dirname -- "$folder")"
  done
}
# Whose the deployment folder and its files are, before anything is made or written.
if [ -n "$DEPLOYMENT" ]; then
  REAL_DEPLOYMENT="$(cd -- "$DEPLOYMENT" 2>/dev/null && pwd -P)" || refuse_deployment "it is no folder"
  check_deployment() {  # check_deployment PATH WHAT
    local owner mode
    owner="$(stat -c %u -- "$1")"
    mode="$(stat -c %a -- "$1")"
    if [ "$owner" != 0 ] && [ "$owner" != "$(id -u)" ]; then
      refuse_deployment "$2 belongs to uid $owner, not to uid $(id -u)$([ "$(id -u)" = 0 ] || echo " or 0")"
    fi
    (( (8#$mode & 8#022) == 0 )) || refuse_deployment "others may write $2 (mode $mode)"
  }
  check_deployment "$REAL_DEPLOYMENT" it
  while IFS= read -r -d '' entry; do
    check_deployment "$entry" "its file $(basename -- "$entry")"
  done < <(find "$REAL_DEPLOYMENT" -mindepth 1 -maxdepth 1 -type f -print0)
  check_above "$(dirname -- "$REAL_DEPLOYMENT")" refuse_deployment
fi

# The nearest folder above that stands; what is missing below it is made, by this user, 0755.
ABOVE="$(dirname -- "$OUT")"
while [ ! -d "$ABOVE" ]; do ABOVE="$(dirname -- "$ABOVE")"; done
check_above "$(cd -- "$ABOVE" && pwd -P)"
(umask 022 && mkdir -p -- "$(dirname -- "$OUT")")
check_above "$(cd -- "$(dirname -- "$OUT")" && pwd -P)"
if [ -e "$OUT" ] || [ -L "$OUT" ] || ! mkdir -m 0755 -- "$OUT"; then
  [ -e "$OUT" ] || [ -L "$OUT" ] || exit 1  # mkdir said why
  # The folder itself, as a link names it, and its owner and mode as they stand there.
  REAL_OUT="$(cd -- "$OUT" 2>/dev/null && pwd -P)" || refuse_out "it is no folder"
  OUT_OWNER="$(stat -c %u -- "$REAL_OUT")"
  OUT_MODE="$(stat -c %a -- "$REAL_OUT")"
  [ "$OUT_OWNER" = "$(id -u)" ] || refuse_out "it belongs to uid $OUT_OWNER, not to uid $(id -u)"
  (( (8#$OUT_MODE & 8#022) == 0 )) || refuse_out "others may write it (mode $OUT_MODE)"
  # A link names a folder elsewhere, whose own folders above are looked at too.
  check_above "$(dirname -- "$REAL_OUT")"
  OUT="$REAL_OUT"
fi
OUT="$(cd "$OUT" && pwd -P)"

VERSION="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD_DIR/CMakeCache.txt")"
[ -n "$VERSION" ] || { echo "make-installer: no configured build in $BUILD_DIR" >&2; exit 1; }

# A built file by name, outside CMake's own folders and the tests'.
built() {
  find "$BUILD_DIR" -name "$1" -type f -not -path '*/CMakeFiles/*' -not -path '*/tests/*' -not -path '*/bench/*' \
    -not -path '*/CadroInstaller.app/*' | sort | head -n 1
}

# Copies an ELF file into a folder of the bundle, and the libraries of the build it needs into
# the bundle's library folder, with run paths relative to each copy.
PLACE_WHO=make-installer PLACE_NOTHING="no image is made" PLACE_FOLLOWS_BUILD_LINKS=1
# shellcheck source=lib/place-elf.sh
. "$SOURCE_DIR/scripts/lib/place-elf.sh"

info_plist() {  # info_plist IDENTIFIER EXECUTABLE FILE
  cat > "$3" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>$1</string>
	<key>CFBundleName</key>
	<string>$2</string>
	<key>CFBundleExecutable</key>
	<string>$2</string>
	<key>CFBundleVersion</key>
	<string>$VERSION</string>
	<key>CFBundleShortVersionString</key>
	<string>$VERSION</string>
</dict>
</plist>
PLIST
}

# What the image takes from the build, found by file name below it, and the installer's bundle:
# the target cadro_run (what scripts/run.sh builds) makes all of it, and the test
# cadro_run.covers_make_installer holds this list to that target. The firmware updaters and the
# camera-chip library come when built.
REQUIRED=(Cadro CadroAgent CadroUpdater CadroCrashHandler libintegration.dylib CadroProvider libHvxGlarion.dylib
          HvxKeenframe cadro-install-helper)
WHEN_BUILT=(VortelUpdater VexoUpdater HalvoDongleUpdater HeadsetCableUpdater CameraFwUpdater ZubrikRealtekUpdater
            TarskUpdater QuenzalUpdater MiroloUpdater PlenkoUpdater libsensoruvc.dylib)
INSTALLER_APP="$BUILD_DIR/installer/CadroInstaller.app"
not_built() {
  echo "make-installer: $1 is not built in $BUILD_DIR (./scripts/build.sh cadro_run, or ./scripts/run.sh, builds what the image takes)" >&2
  exit 1
}
for name in "${REQUIRED[@]}"; do
  [ -n "$(built "$name")" ] || not_built "$name"
done
[ -f "$INSTALLER_APP/Contents/MacOS/CadroInstaller" ] || not_built CadroInstaller

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
if [ -z "$KEY" ]; then
  KEY="$WORK/throw-away-key.pem"
  openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$KEY" 2>/dev/null
  echo "make-installer: signed with a throw-away key"
fi
# The public half goes into --out beside the image, once the image is made.
openssl pkey -in "$KEY" -pubout -out "$WORK/installer-key.pem"

# The suite's bundle: the programs and libraries that stand in its MacOS folder, and the
# provider in its own bundle inside.
STAGE="$WORK/stage"
APP="$STAGE/Cadro.app"
MACOS="$APP/Contents/MacOS"
PROVIDER="$APP/Contents/Helpers/CadroProvider.app/Contents/MacOS"
mkdir -p "$MACOS" "$APP/Contents/Resources" "$PROVIDER"
info_plist com.harvenix.didavoza Cadro "$APP/Contents/Info.plist"
# The libraries a program links come with it; those loaded by name at run time are listed.
for name in Cadro CadroAgent CadroUpdater CadroCrashHandler libintegration.dylib; do
  place "$(built "$name")" "$MACOS" "$MACOS"
done
for name in "${WHEN_BUILT[@]}"; do
  file="$(built "$name")"
  [ -n "$file" ] && place "$file" "$MACOS" "$MACOS"
done
for name in CadroProvider libHvxGlarion.dylib; do
  place "$(built "$name")" "$PROVIDER" "$MACOS"
done

# The auto-framing daemon's bundle, with its libraries beside its program.
KEEN="$STAGE/HvxKeenframe.app"
mkdir -p "$KEEN/Contents/MacOS"
cp "$SOURCE_DIR/framing/appKF4RerAzusDaemon/Info.plist" "$KEEN/Contents/Info.plist"
place "$(built HvxKeenframe)" "$KEEN/Contents/MacOS" "$KEEN/Contents/MacOS"
chmod -R go-w,a+rX "$STAGE"

# The installer's bundle and its resources.
IMAGE="$WORK/image"
INSTALLER="$IMAGE/CadroInstaller.app"
RES="$INSTALLER/Contents/Resources"
mkdir -p "$IMAGE"
cp -R "$INSTALLER_APP" "$INSTALLER"
chmod u+w "$INSTALLER/Contents/MacOS/CadroInstaller"
strip --strip-debug "$INSTALLER/Contents/MacOS/CadroInstaller" 2>/dev/null || true
mkdir -p "$RES/Applications" "$RES/application-scripts" "$RES/analytics-scripts" "$RES/systemd/system" \
  "$RES/systemd/user" "$RES/deployment"
HELPER="$(built cadro-install-helper)"
cp "$HELPER" "$RES/cadro-install-helper"
strip --strip-debug "$RES/cadro-install-helper" 2>/dev/null || true
install -m 0755 "$SOURCE_DIR/installer/scripts/preinstall" "$RES/application-scripts/preinstall"
install -m 0755 "$SOURCE_DIR/installer/scripts/postinstall" "$RES/application-scripts/postinstall"
install -m 0755 "$SOURCE_DIR/installer/scripts/analytics-preinstall" "$RES/analytics-scripts/preinstall"
cp "$SOURCE_DIR/installer/systemd/system/"*.service "$SOURCE_DIR/framing/appKF4RerAzusDaemon/systemd/system/"*.service \
  "$RES/systemd/system/"
cp "$SOURCE_DIR/installer/systemd/user/"*.service "$SOURCE_DIR/framing/appKF4RerAzusDaemon/systemd/user/"*.service \
  "$RES/systemd/user/"
if [ -n "$DEPLOYMENT" ]; then
  find "$REAL_DEPLOYMENT" -maxdepth 1 -type f -exec cp {} "$RES/deployment/" \;
fi
cp "$WORK/installer-key.pem" "$RES/deployment/installer-key.pem"

listing() {  # listing FOLDER TOP: the SHA-256 list of every file below FOLDER/TOP
  (cd "$1" && find "$2" -type f -print0 | LC_ALL=C sort -z | xargs -0 sha256sum)
}
tar -C "$STAGE" -czf "$RES/Applications/Cadro.tgz" Cadro.app
listing "$STAGE" Cadro.app > "$RES/Applications/Cadro.sha256"
"$HELPER" size "$APP" > "$RES/app_size"
tar -C "$STAGE" -czf "$RES/HvxKeenframe.tgz" HvxKeenframe.app
listing "$STAGE" HvxKeenframe.app > "$RES/HvxKeenframe.sha256"
# What the image carries beside its payload: the helper installs what this names, or nothing.
"$HELPER" parts "$RES" > "$RES/parts.sha256"
chmod -R go-w,a+rX "$IMAGE"

# The program's signature beside it, then the image.
openssl dgst -sha512 -sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest -sign "$KEY" \
  "$INSTALLER/Contents/MacOS/CadroInstaller" | base64 -w0 > "$INSTALLER/Contents/MacOS/CadroInstaller.sig"
tar -C "$IMAGE" -cf "$OUT/CadroInstaller.dmg" CadroInstaller.app
cp "$WORK/installer-key.pem" "$OUT/installer-key.pem"
echo "make-installer: $OUT/CadroInstaller.dmg ($VERSION, $(cat "$RES/app_size") bytes installed)"
