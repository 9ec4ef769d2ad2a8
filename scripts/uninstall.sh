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
prefix="$(cd "$prefix" && pwd)"
list="$prefix/share/kelvra-helper/installed-files.txt"
[ -f "$list" ] || die "no install into $prefix to remove: $list is missing"

# Every entry is read and checked before anything is removed: a list that
# names a path outside the prefix removes nothing.
files=()
dirs=()
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in "" | "#"*) continue ;; esac
  kind="${line%% *}" path="${line#* }"
  [ "$kind" != "$line" ] || die "$list: can't read the line '$line'"
  case "/$path/" in
    //* | */../* | *//*) die "$list: '$path' is not a path inside the prefix" ;;
  esac
  case "$kind" in
    file) files+=("$path") ;;
    dir) dirs+=("$path") ;;
    *) die "$list: can't read the line '$line'" ;;
  esac
done <"$list"

removed=0
for f in "${files[@]}"; do
  target="$prefix/$f"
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
