#!/usr/bin/env bash
# Installs the built cadro-api-client (./build or $CADRO_BUILD_DIR) for every user, as root runs
# it (README, "Talking to the agent"):
#   sudo scripts/install-api-client.sh [--prefix DIR]
# The program goes to DIR/bin (default /usr/local) and the libraries of the build it needs to
# DIR/lib/cadro-api-client, each finding the others through a run path relative to itself: the
# copy loads nothing from the build, whose owner could otherwise put a library there that every
# user's client would run, and it follows no link in the build (scripts/lib/place-elf.sh), which
# would have root publish a file the build's owner could not read.
set -euo pipefail
USAGE="usage: $0 [--prefix DIR]"
PREFIX=/usr/local
while [ $# -gt 0 ]; do
  case "$1" in
    -h|--help)
      echo "$USAGE"
      echo "Installs the built cadro-api-client in DIR/bin (default /usr/local/bin), its libraries in"
      echo "DIR/lib/cadro-api-client; a file of the build that is a link, or not the build's owner's or root's, is refused."
      exit 0 ;;
    --prefix)
      [ $# -ge 2 ] && [ -n "$2" ] || { echo "install-api-client: --prefix needs a folder" >&2; echo "$USAGE" >&2; exit 2; }
      PREFIX="$2"
      shift 2 ;;
    *) echo "$USAGE" >&2; exit 2 ;;
  esac
done
cd "$(dirname "$0")/.."
SOURCE_DIR="$PWD"
BUILD_DIR="$(cd "${CADRO_BUILD_DIR:-build}" && pwd -P)"
CLIENT="$BUILD_DIR/tools/api_client/cadro-api-client"
[ -e "$CLIENT" ] || [ -L "$CLIENT" ] || {
  echo "install-api-client: $CLIENT is not built (./scripts/build.sh cadro-api-client builds it)" >&2
  exit 1
}
umask 022
PLACE_WHO=install-api-client PLACE_NOTHING="nothing is installed"
# shellcheck source=lib/place-elf.sh
. "$SOURCE_DIR/scripts/lib/place-elf.sh"
# A new copy each time, made beside its place and renamed into it, so that a running client keeps its files.
mkdir -p "$PREFIX/bin" "$PREFIX/lib"
WORK="$(mktemp -d "$PREFIX/lib/.cadro-api-client.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
place "$CLIENT" "$WORK/bin" "$WORK/lib"
# The program's run path as it will stand: its libraries in ../lib/cadro-api-client.
patchelf --set-rpath '$ORIGIN:$ORIGIN/../lib/cadro-api-client' "$WORK/bin/cadro-api-client"
chmod 0755 "$WORK/lib" "$WORK/bin/cadro-api-client"
find "$WORK/lib" -type f -exec chmod 0644 {} +
rm -rf "$PREFIX/lib/cadro-api-client"
mv "$WORK/lib" "$PREFIX/lib/cadro-api-client"
mv -f "$WORK/bin/cadro-api-client" "$PREFIX/bin/cadro-api-client"
echo "install-api-client: $PREFIX/bin/cadro-api-client, its libraries in $PREFIX/lib/cadro-api-client"
