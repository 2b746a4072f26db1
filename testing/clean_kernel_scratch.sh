#!/bin/sh
# clean_kernel_scratch.sh SCRATCH BUILD: removes what this build's tests left in the kernel when
# one was killed before its destructors ran, and nothing of anyone else's. Run by ctest before and
# after the tests. SCRATCH is the build's own scratch directory (/tmp/idlewake-tests-KEY), BUILD
# its build tree:
# - every process whose current directory or program lies inside SCRATCH, ended;
# - every rig in SCRATCH taken down by its own spinloop-down;
# - every mount point inside SCRATCH or BUILD unmounted, the deepest first;
# - every loop device whose image lies inside SCRATCH detached;
# - every tracefs instance of a run (idlewake-PID, or idlewake-PID-...) whose process is gone
#   removed, as the programs' own start does;
# - SCRATCH emptied and removed (a test makes it anew when it needs it).
# Not root: nothing of this kind can have been made, and nothing is done.
set -u
[ $# = 2 ] || { echo "usage: $0 SCRATCH BUILD" >&2; exit 2; }
[ "$(id -u)" = 0 ] || exit 0
scratch=$(readlink -f "$1")
build=$(readlink -f "$2")
# Never anything wider than the build's own places: a scratch directory of this name, and a
# build tree that is one.
case $scratch in
/*/idlewake-tests-?*) ;;
*) echo "$0: $scratch is not a scratch directory of the tests" >&2; exit 2 ;;
esac
[ -f "$build/CMakeCache.txt" ] || { echo "$0: $build is not a build tree" >&2; exit 2; }
mkdir -p -m 0711 "$scratch"

# Whether a path lies inside SCRATCH.
in_scratch() {
  case $1 in "$scratch"/?*) return 0 ;; esac
  return 1
}

for process in /proc/[0-9]*; do
  pid=${process#/proc/}
  [ "$pid" = $$ ] && continue
  for link in cwd exe; do
    target=$(readlink "$process/$link" 2>/dev/null) || continue
    if in_scratch "$target"; then
      kill -KILL "$pid" 2>/dev/null
      break
    fi
  done
done

for rig in "$scratch"/spinning_rig.*; do
  [ -x "$rig/spinloop/spinloop-down" ] && [ -d "$rig/d" ] &&
    "$rig/spinloop/spinloop-down" "$rig/d" >/dev/null 2>&1
done

# The mount points inside SCRATCH or BUILD, deepest first, unescaped from the mount table.
awk -v scratch="$scratch/" -v build="$build/" '{
    point = $5
    gsub(/\\040/, " ", point); gsub(/\\011/, "\t", point); gsub(/\\134/, "\\", point)
    inside_scratch = index(point, scratch) == 1 && length(point) > length(scratch)
    inside_build = index(point, build) == 1 && length(point) > length(build)
    if (inside_scratch || inside_build) print length(point) "\t" point
  }' /proc/self/mountinfo | sort -rn | cut -f 2- | while IFS= read -r point; do
  umount "$point" 2>/dev/null || umount -l "$point"
done

for backing in /sys/block/loop*/loop/backing_file; do
  [ -r "$backing" ] || continue
  if in_scratch "$(cat "$backing")"; then
    device=${backing#/sys/block/}
    losetup --detach "/dev/${device%%/*}"
  fi
done

instances=/sys/kernel/tracing/instances
for instance in "$instances"/idlewake-*; do
  [ -d "$instance" ] || continue
  pid=${instance#"$instances"/idlewake-}
  pid=${pid%%-*}
  case $pid in *[!0-9]* | '') continue ;; esac
  [ -d "/proc/$pid" ] || rmdir "$instance" 2>/dev/null
done

rm -rf --one-file-system "${scratch:?}"/*
rmdir "$scratch"
exit 0
