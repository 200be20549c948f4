#!/bin/sh
# A fuzz target's replay case: runs the replay program on its corpus with a temporary folder of
# its own (TMPDIR), which must be empty again when the program ends, and, where a mount namespace
# can be had (root), with a /tmp of its own that must stay empty: a target leaves nothing behind
# and writes no file outside TMPDIR.
# Usage: replay_case.sh TMPDIR PROGRAM CORPUS...
set -u
private=$1
shift
rm -rf "$private" && mkdir -p "$private" || exit 1

# A fresh /tmp would hide the program, its corpus or TMPDIR when they lie below /tmp (a build
# folder there): those cases check TMPDIR alone.
below_tmp=0
for path in "$private" "$@"; do
  case "$(realpath -m "$path")" in /tmp | /tmp/*) below_tmp=1 ;; esac
done

if [ "$below_tmp" = 0 ] && unshare --mount --propagation private true 2>/dev/null; then
  # The program runs in a namespace whose /tmp is a fresh, empty file system; what it leaves
  # there is listed before the namespace goes.
  exec unshare --mount --propagation private sh -c '
    mount -t tmpfs -o mode=1777 cadro-replay-tmp /tmp || exit 1
    private=$1
    shift
    TMPDIR=$private "$@"
    status=$?
    left=$(ls -A /tmp)
    if [ -n "$left" ]; then
      echo "replay: left in /tmp, outside TMPDIR: $left" >&2
      status=1
    fi
    left=$(ls -A "$private")
    if [ -n "$left" ]; then
      echo "replay: left in TMPDIR: $left" >&2
      status=1
    fi
    exit $status
  ' replay "$private" "$@"
fi

TMPDIR=$private "$@"
status=$?
left=$(ls -A "$private")
if [ -n "$left" ]; then
  echo "replay: left in TMPDIR: $left" >&2
  status=1
fi
exit $status
