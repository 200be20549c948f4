# Sourced by the scripts that copy programs out of a build: place FILE FOLDER LIBRARY_FOLDER
# copies an ELF file into FOLDER without its debug information, and the libraries of the build
# ($BUILD_DIR) that it needs into LIBRARY_FOLDER, each copy finding its libraries through a run
# path relative to itself ($ORIGIN), never through a folder of the build.
# What is copied is read through the build folder's descriptor, opened once here, one folder at a
# time and following no link: a file that is a link (or has one on its way), no regular file, or
# a file of anyone but the build's owner or root, is refused with a line that names it
# ("$PLACE_WHO: the build's <file> is refused: <why>; $PLACE_NOTHING"), and the script ends with
# status 1 before it has published anything. So no one who may change the build can have the
# copy publish a file they could not read themselves, whatever they swap in meanwhile. With
# PLACE_FOLLOWS_BUILD_LINKS set (the image's copy), a file that is a link inside the build (the
# build's own, as a library's versioned names are) is copied from the file it names there.
declare -A PLACED=()
BUILD_OWNER="$(stat -c %u -- "$BUILD_DIR")"
exec {PLACE_BUILD_FD}<"$BUILD_DIR"
[ "$(readlink "/proc/$$/fd/$PLACE_BUILD_FD")" = "$BUILD_DIR" ] || {
  echo "$PLACE_WHO: the build folder $BUILD_DIR moved while it was opened; $PLACE_NOTHING" >&2
  exit 1
}
place_refused() {  # place_refused FILE WHY
  echo "$PLACE_WHO: the build's $1 is refused: $2; $PLACE_NOTHING" >&2
  exit 1
}
# Copies the file of the build at RELATIVE (below the build folder) into TARGET, reached through
# the build's descriptor; ends 3 with why on standard output when it is refused, 4 when it is a
# link.
place_copy_at() {  # place_copy_at RELATIVE TARGET
  /usr/bin/python3 - "$PLACE_BUILD_FD" "$1" "$2" "$BUILD_OWNER" <<'PY'
import errno, os, stat, sys
build, relative, target, owner = int(sys.argv[1]), sys.argv[2], sys.argv[3], int(sys.argv[4])
parts = relative.split("/")
if any(part in ("", ".", "..") for part in parts):
    print("its name is no path below the build"); sys.exit(3)
folder = build
try:
    for at, part in enumerate(parts[:-1]):
        try:
            below = os.open(part, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=folder)
        except OSError as e:
            if e.errno in (errno.ELOOP, errno.ENOTDIR):
                is_link = stat.S_ISLNK(os.stat(part, dir_fd=folder, follow_symlinks=False).st_mode)
                print("%s on its way is %s" % ("/".join(parts[: at + 1]), "a symbolic link" if is_link else "no folder"))
                sys.exit(3)
            raise
        if folder != build:
            os.close(folder)
        folder = below
    try:
        source = os.open(parts[-1], os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=folder)
    except OSError as e:
        if e.errno == errno.ELOOP:
            sys.exit(4)
        raise
    st = os.fstat(source)
    if not stat.S_ISREG(st.st_mode):
        print("it is no regular file"); sys.exit(3)
    if st.st_uid not in (0, owner):
        print("it belongs to uid %d, neither to the build's owner (uid %d) nor to root" % (st.st_uid, owner))
        sys.exit(3)
    out = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC, 0o700)
    while True:
        chunk = os.read(source, 1 << 20)
        if not chunk:
            break
        while chunk:
            chunk = chunk[os.write(out, chunk):]
    os.close(out)
except OSError as e:
    print(os.strerror(e.errno)); sys.exit(3)
PY
}
# Copies FILE of the build into TARGET as place_copy_at reads it.
place_copy() {  # place_copy FILE TARGET
  local relative="${1#"$BUILD_DIR"/}" why status resolved
  [ "$relative" != "$1" ] || place_refused "$1" "it is outside the build"
  why="$(place_copy_at "$relative" "$2")" && return 0
  status=$?
  if [ "$status" = 4 ] && [ -n "${PLACE_FOLLOWS_BUILD_LINKS:-}" ]; then
    resolved="$(realpath -e -- "$1")" || place_refused "$1" "it is a symbolic link to nothing"
    [ "${resolved#"$BUILD_DIR"/}" != "$resolved" ] ||
      place_refused "$1" "it is a symbolic link to $resolved, outside the build"
    why="$(place_copy_at "${resolved#"$BUILD_DIR"/}" "$2")" && return 0
    status=$?
    [ "$status" = 4 ] && why="it is a symbolic link"
    place_refused "$resolved" "$why"
  fi
  [ "$status" = 4 ] && why="it is a symbolic link"
  place_refused "$1" "$why"
}
place() {
  local file="$1" folder="$2" libraries="$3" name target
  name="$(basename "$file")"
  target="$folder/$name"
  [ -n "${PLACED[$target]:-}" ] && return 0
  PLACED[$target]=1
  mkdir -p "$folder" "$libraries"
  place_copy "$file" "$target"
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
