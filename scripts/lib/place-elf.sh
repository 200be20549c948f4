# Sourced by the scripts that copy programs out of a build: place FILE FOLDER LIBRARY_FOLDER
# copies an ELF file into FOLDER without its debug information, and the libraries of the build
# ($BUILD_DIR) that it needs into LIBRARY_FOLDER, each copy finding its libraries through a run
# path relative to itself ($ORIGIN), never through a folder of the build.
# The copy follows no link: a file that is a link, no regular file, or a file of anyone but the
# build's owner or root, is refused with a line that names it ("$PLACE_WHO: ..., $PLACE_NOTHING"),
# and the script ends with status 1 before it has published anything. So no one who may change
# the build can have the copy publish a file they could not read themselves.
declare -A PLACED=()
BUILD_OWNER="$(stat -c %u -- "$BUILD_DIR")"
place_refused() {  # place_refused FILE WHY
  echo "$PLACE_WHO: the build's $1 is refused: $2; $PLACE_NOTHING" >&2
  exit 1
}
# Whether FILE may be copied out of the build, judged as it stands (no link followed).
place_check() {  # place_check FILE
  local owner
  [ -L "$1" ] && place_refused "$1" "it is a symbolic link"
  [ -f "$1" ] || place_refused "$1" "it is no regular file"
  owner="$(stat -c %u -- "$1")"
  if [ "$owner" != 0 ] && [ "$owner" != "$BUILD_OWNER" ]; then
    place_refused "$1" "it belongs to uid $owner, neither to the build's owner (uid $BUILD_OWNER) nor to root"
  fi
}
place() {
  local file="$1" folder="$2" libraries="$3" name target
  name="$(basename "$file")"
  target="$folder/$name"
  [ -n "${PLACED[$target]:-}" ] && return 0
  PLACED[$target]=1
  mkdir -p "$folder" "$libraries"
  place_check "$file"
  # -R copies what stands at the name without following a link or reading a FIFO, so that what
  # was swapped in after the check is seen in the copy and refused.
  cp -R -P -- "$file" "$target"
  if [ -L "$target" ] || [ ! -f "$target" ]; then
    rm -rf -- "$target"
    place_refused "$file" "it was replaced while it was copied"
  fi
  chmod u+w "$target"
  strip --strip-debug "$target" 2>/dev/null || true
  local dependency
  while read -r dependency; do
    place "$dependency" "$libraries" "$libraries"
  done < <(ldd "$target" 2>/dev/null | awk -v build="$BUILD_DIR/" 'index($3, build) == 1 { print $3 }')
  if patchelf --print-rpath "$target" >/dev/null 2>&1; then
    local relative
    relative="$(realpath --relative-to="$folder" "$libraries")"
    if [ "$relative" = "." ]; then
      patchelf --set-rpath '$ORIGIN' "$target"
    else
      patchelf --set-rpath "\$ORIGIN:\$ORIGIN/$relative" "$target"
    fi
  fi
}
