#!/usr/bin/env bash
# The one way the project's scripts and tests remove a folder tree.
#
#   source scripts/lib/scratch.sh; scratch_remove PATH...
#   scripts/lib/scratch.sh PATH...           (the same, as a command)
#
# scratch_remove refuses (says why on stderr, returns 1, removes nothing of
# that PATH) unless PATH is:
#   - absolute and plain: no ".", ".." or "//" parts, only [A-Za-z0-9._/+-]
#     (one trailing "/" is allowed);
#   - strictly below the scratch root /tmp/ (never /tmp itself);
#   - not a symbolic link, and not below one (its real path is itself);
#   - not a mount point and without any mount point below it.
# A PATH that does not exist is fine (nothing to do). Removal never crosses
# into another file system.
# shellcheck shell=bash

# True when PATH has the form of a scratch folder (the first two rules
# above); otherwise prints why and returns 1.
scratch_plain_path() {
  local path=${1-} root=/tmp
  if [ -z "$path" ]; then
    echo "scratch: refusing to remove an empty path" >&2; return 1
  fi
  case "$path" in
    /*) ;;
    *) echo "scratch: refusing to remove '$path': not an absolute path" >&2; return 1 ;;
  esac
  case "$path" in
    *[!A-Za-z0-9._/+-]*)
      echo "scratch: refusing to remove '$path': unusual characters" >&2; return 1 ;;
  esac
  path=${path%/}
  case "$path/" in
    */./* | */../* | *//*)
      echo "scratch: refusing to remove '$path': not a plain path" >&2; return 1 ;;
  esac
  case "$path" in
    "$root"/?*) ;;
    *) echo "scratch: refusing to remove '$path': not below $root/" >&2; return 1 ;;
  esac
}

# True when PATH may be removed; otherwise prints why and returns 1.
scratch_check() {
  local path=${1-} point real
  scratch_plain_path "$path" || return 1
  path=${path%/}
  [ -e "$path" ] || [ -L "$path" ] || return 0
  if [ -L "$path" ]; then
    echo "scratch: refusing to remove '$path': a symbolic link" >&2; return 1
  fi
  real=$(realpath -e -- "$path" 2>/dev/null) || real=""
  if [ "$real" != "$path" ]; then
    echo "scratch: refusing to remove '$path': it lies below a symbolic link (real path '$real')" >&2
    return 1
  fi
  while read -r _ _ _ _ point _; do
    point=$(printf '%b' "$point")
    case "$point" in
      "$path" | "$path"/*)
        echo "scratch: refusing to remove '$path': $point is mounted there" >&2; return 1 ;;
    esac
  done </proc/self/mountinfo
  return 0
}

# Removes each PATH after scratch_check; returns 1 when any was refused or
# could not be removed whole.
scratch_remove() {
  local path status=0
  [ $# -gt 0 ] || { echo "scratch: no path given" >&2; return 1; }
  for path in "$@"; do
    if ! scratch_check "$path"; then status=1; continue; fi
    path=${path%/}
    rm -rf --one-file-system -- "$path" || status=1
  done
  return $status
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -u
  scratch_remove "$@"
fi
