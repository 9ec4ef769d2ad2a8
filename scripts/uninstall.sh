#!/usr/bin/env bash
# Removes an install made with `cmake --install build --prefix PREFIX`: exactly
# the files that install wrote, and then the folders it made if they are empty,
# as the list that the install keeps in the prefix names them
# (PREFIX/share/kelvra-helper/installed-files.txt, cmake/installed_files.cmake).
# It does not read the build folder, so whatever was built or packaged since
# does not change what it removes; a Debian package is removed with apt.
#
#   scripts/uninstall.sh [PREFIX]        (default ~/.local)
set -euo pipefail
die() { echo "uninstall: $*" >&2; exit 1; }
[ "$#" -le 1 ] || die "usage: scripts/uninstall.sh [PREFIX]"
prefix="${1:-$HOME/.local}"
[ -d "$prefix" ] || die "$prefix is no folder"
# The prefix's real location: every path removed must really lie inside it.
prefix="$(cd "$prefix" && pwd -P)"
list="$prefix/share/kelvra-helper/installed-files.txt"
[ -f "$list" ] || die "no install into $prefix to remove: $list is missing"

# Where a listed path really is, whatever links lie on the way, must be inside
# the prefix: a folder on the way that is now a link to elsewhere (share/x ->
# /somewhere) would have the removal reach outside. A listed file that is a
# link itself is removed as a link; a listed folder is followed. The real
# location goes into REPLY.
inside() {
  local kind="$1" path="$2"
  if [ "$kind" = dir ]; then
    REPLY="$(realpath -m -- "$prefix/$path")"
  else
    REPLY="$(realpath -m -- "$(dirname -- "$prefix/$path")")/$(basename -- "$path")"
  fi
  [ "$REPLY" = "$prefix" ] || [[ "$REPLY" == "$prefix/"* ]]
}

# Every entry is read and checked before anything is removed: a list that
# names a path outside the prefix, or a line it can't read, removes nothing.
files=()
dirs=()
while IFS= read -r line || [ -n "$line" ]; do
  # A line end of another system, a tab or any other control character is no
  # part of a path the install writes: the list was changed since.
  case "$line" in
    *$'\r') die "$list: the line '${line%$'\r'}' ends in a carriage return (a list with CRLF line ends); nothing removed" ;;
    *[[:cntrl:]]*) die "$list: the line '$line' holds a control character; nothing removed" ;;
  esac
  case "$line" in "" | "#"*) continue ;; esac
  kind="${line%% *}" path="${line#* }"
  [ "$kind" != "$line" ] || die "$list: can't read the line '$line'; nothing removed"
  case "/$path/" in
    //* | */../* | *//*) die "$list: '$path' is not a path inside the prefix; nothing removed" ;;
  esac
  case "$kind" in
    file) files+=("$path") ;;
    dir) dirs+=("$path") ;;
    *) die "$list: can't read the line '$line'; nothing removed" ;;
  esac
  inside "$kind" "$path" || die "$list: $prefix/$path is really $REPLY, outside the prefix; nothing removed"
done <"$list"
[ "${#files[@]}" -gt 0 ] || die "$list names no file: it is not the list an install writes; nothing removed"

removed=0
for f in "${files[@]}"; do
  target="$prefix/$f"
  # Checked again as it is removed: a folder on the way made a link since.
  inside file "$f" || die "$target is now $REPLY, outside the prefix; stopped after removing $removed files"
  if [ -d "$target" ] && [ ! -L "$target" ]; then
    echo "uninstall: $target is a folder now, not the file the install wrote; left in place" >&2
  elif [ -e "$target" ] || [ -L "$target" ]; then
    rm -f -- "$target"
    removed=$((removed + 1))
  fi
done

# Deepest first, so that a folder the install made inside another goes first;
# a folder that holds anything else stays.
kept=()
if [ "${#dirs[@]}" -gt 0 ]; then
  while IFS= read -r d; do
    target="$prefix/$d"
    [ "$d" != "." ] || target="$prefix"
    inside dir "$d" || die "$target is now $REPLY, outside the prefix; stopped after removing $removed files"
    if [ -L "$target" ]; then
      echo "uninstall: $target is a link now, not the folder the install made; left in place" >&2
      continue
    fi
    [ -d "$target" ] || continue
    if [ -z "$(ls -A -- "$target")" ]; then
      rmdir -- "$target"
    else
      kept+=("$target")
    fi
  done < <(printf '%s\n' "${dirs[@]}" | awk '{ print gsub("/", "/") + ($0 != "."), $0 }' | sort -k1,1nr -s | cut -d' ' -f2-)
fi
echo "uninstall: removed $removed files from $prefix"
for k in "${kept[@]}"; do echo "uninstall: $k holds files of others: kept"; done
