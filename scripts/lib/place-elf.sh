# Sourced by the scripts that copy programs out of a build: place FILE FOLDER LIBRARY_FOLDER
# copies an ELF file into FOLDER without its debug information, and the libraries of the build
# ($BUILD_DIR) that it needs into LIBRARY_FOLDER, each copy finding its libraries through a run
# path relative to itself ($ORIGIN), never through a folder of the build.
declare -A PLACED=()
place() {
  local file="$1" folder="$2" libraries="$3" name target
  name="$(basename "$file")"
  target="$folder/$name"
  [ -n "${PLACED[$target]:-}" ] && return 0
  PLACED[$target]=1
  mkdir -p "$folder" "$libraries"
  cp -L "$file" "$target"
  chmod u+w "$target"
  strip --strip-debug "$target" 2>/dev/null || true
  local dependency
  while read -r dependency; do
    place "$dependency" "$libraries" "$libraries"
  done < <(ldd "$file" 2>/dev/null | awk -v build="$BUILD_DIR/" 'index($3, build) == 1 { print $3 }')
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
