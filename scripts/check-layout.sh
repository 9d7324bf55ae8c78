#!/usr/bin/env bash
# Fails when a back-end file includes something its folder may not use.
#
#   bash scripts/check-layout.sh               # the sources, before a build
#   bash scripts/check-layout.sh --build DIR   # what the compiler read, after one
#
# From the sources: every include is resolved the way the compiler finds it
# in this tree: a quoted one against the including file's folder first, then
# the root; an angle one against the root. One found in neither is a system
# or library header (<net/if.h> is not ours), so only files that exist here
# are judged. An include written as a macro is not seen here.
#
# After a build (Ninja): the build's own list of the files each object read
# (`ninja -t deps`), so a macro include or a path through folders outside the
# tree is judged by the file the compiler opened. Each object is judged as
# the folder of its sources, and every file of this tree it read, directly or
# through other headers, must be allowed to that folder; an object built
# from sources of several folders (a test program) counts as the highest.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd -P)
build=
if [ "${1:-}" = --build ]; then
  [ -n "${2:-}" ] || { echo "usage: $0 [--build DIR]" >&2; exit 2; }
  build=$(cd "$2" && pwd -P)
fi

# The folders in layers, lowest first. A folder may include its own files and
# the layers below it, never a folder of its own layer. tests/ and bench/ sit
# above everything and may include anything.
declare -A layer=([platform]=0 [config]=0 [net]=1 [host]=1 [storage]=2 [sync]=3 [market]=3 [integrations]=3
  [shell]=4 [app]=5 [tests]=6 [bench]=6)
# Serving code for test programs; of the product folders only the loopback
# test host, itself built for test programs alone, may use it.
serving=net/server/
serving_users=" shell/loopback_host.cpp "

# Sets `norm` to the relative path $1 with "." and "dir/.." folded out; "../"
# when it climbs out of the root. (A variable, not output: no subshell per include.)
normalize() {
  local part parts out=()
  IFS=/ read -ra parts <<<"$1"
  for part in "${parts[@]}"; do
    case $part in
      '' | .) ;;
      ..) if ((${#out[@]})); then unset 'out[-1]'; else norm=../; return; fi ;;
      *) out+=("$part") ;;
    esac
  done
  local IFS=/
  norm="${out[*]}"
}

# `normalize`, and a path that climbs out of the root and back into it
# ("../../<this folder's name>/sync/...", which compiles) as the file it names.
inside() {
  normalize "$1"
  [ "$norm" = ../ ] || return 0
  local real
  real=$(realpath -m -- "$root/$1")
  if [[ $real == "$root/"* ]]; then norm=${real#"$root/"}; fi
}

# Sets `why` to the reason $1 (a file's folder) may not use $2 (a file of
# this tree), empty when it may; $3 is "serving" when the user is one of the
# serving code's own.
judge() {
  local from=$1 target=$2 to=${2%%/*}
  why=
  [ -n "${layer[$to]+set}" ] || return 0  # not a back-end folder
  if [[ $target == "$serving"* && $3 != serving ]]; then
    why="which serves test programs only"
  elif [ "$to" = "$from" ]; then
    return 0
  elif [ "${layer[$to]}" -gt "${layer[$from]}" ]; then
    why="which is above $from/"
  elif [ "${layer[$to]}" -eq "${layer[$from]}" ]; then
    why="a folder beside $from/ (folders of one layer include neither way)"
  fi
}

if [ -n "$build" ]; then
  [ -f "$build/build.ninja" ] || { echo "layout: $build is not a Ninja build" >&2; exit 2; }
  deps=$(mktemp -d)
  trap 'rm -rf "$deps"' EXIT
  # "object<TAB>file read" for every object, then each file's real path (the
  # include roots are symlinks), resolved in one call.
  "${PELLOMAR_NINJA:-ninja}" -C "$build" -t deps |
    awk '/^[^ \t].*: #deps / { obj = $0; sub(/: #deps .*/, "", obj); next }
         /^    / { print obj "\t" substr($0, 5) }' >"$deps/pairs"
  cut -f2 "$deps/pairs" | sort -u >"$deps/paths"
  (cd "$build" && tr '\n' '\0' <"$deps/paths" | xargs -0 -r realpath -m --) >"$deps/real"
  [ "$(wc -l <"$deps/paths")" -eq "$(wc -l <"$deps/real")" ] || { echo "layout: could not resolve the build's files" >&2; exit 2; }
  # "object<TAB>tree-relative file" for the files of this tree outside the build.
  paste "$deps/paths" "$deps/real" >"$deps/map"
  awk -F'\t' -v root="$root/" -v build="$build/" '
    NR == FNR { real[$1] = $2; next }
    { p = real[$2]; if (index(p, root) == 1 && index(p, build) != 1) print $1 "\t" substr(p, length(root) + 1) }
  ' "$deps/map" "$deps/pairs" >"$deps/read"
  objects=0
  checked=0
  bad=0
  while IFS= read -r obj; do
    files=$(awk -F'\t' -v o="$obj" '$1 == o { print $2 }' "$deps/read" | sort -u)
    sources=$(grep -E '\.(c|cc|cpp|cxx)$' <<<"$files" || true)
    [ -n "$sources" ] || continue
    from=
    use=
    while IFS= read -r src; do
      top=${src%%/*}
      [ -n "${layer[$top]+set}" ] || top=tests  # outside the back-end: a test program's
      if [ -z "$from" ] || [ "${layer[$top]}" -gt "${layer[$from]}" ]; then from=$top; fi
      if [[ $src == "$serving"* || $serving_users == *" $src "* ]]; then use=serving; fi
    done <<<"$sources"
    [ "${layer[$from]}" -lt 6 ] || continue
    objects=$((objects + 1))
    while IFS= read -r target; do
      checked=$((checked + 1))
      judge "$from" "$target" "$use"
      if [ -n "$why" ]; then
        echo "$from/ ($obj) reads $target, $why" >&2
        bad=1
      fi
    done <<<"$files"
  done < <(cut -f1 "$deps/read" | sort -u)
  if [ "$bad" -ne 0 ]; then
    echo "layout: the build read the files above against the layering" >&2
    exit 1
  fi
  echo "layout: $checked files of this tree read by $objects product objects checked, each allowed" >&2
  exit 0
fi

product=()
for folder in "${!layer[@]}"; do
  [ "${layer[$folder]}" -lt 6 ] && [ -d "$folder" ] && product+=("$folder")
done

bad=0
checked=0
directive='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"]'
while IFS= read -r hit; do
  file=${hit%%:*}
  rest=${hit#*:}
  line=${rest%%:*}
  text=${rest#*:}
  [[ $text =~ $directive ]] || continue
  kind=${BASH_REMATCH[1]}
  inc=${BASH_REMATCH[2]}
  target=
  if [ "$kind" = '"' ]; then
    inside "${file%/*}/$inc"
    [ -f "$norm" ] && target=$norm
  fi
  if [ -z "$target" ]; then
    inside "$inc"
    [ -f "$norm" ] && target=$norm
  fi
  [ -n "$target" ] || continue
  checked=$((checked + 1))
  use=
  [[ $file == "$serving"* || $serving_users == *" $file "* ]] && use=serving
  judge "${file%%/*}" "$target" "$use"
  if [ -n "$why" ]; then
    echo "$file:$line: includes $target, $why" >&2
    bad=1
  fi
done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include' "${product[@]}" \
  --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' --include='*.ipp' || true)

if [ "$bad" -ne 0 ]; then
  echo "layout: the includes above break the layering" >&2
  exit 1
fi
echo "layout: $checked includes of this tree's files checked, each allowed" >&2
