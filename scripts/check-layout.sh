#!/usr/bin/env bash
# Fails when a back-end file includes something its folder may not use.
# Every include is resolved the way the compiler finds it in this tree: a
# quoted one against the including file's folder first, then the root; an
# angle one against the root. One found in neither is a system or library
# header (<net/if.h> is not ours), so only files that exist here are judged.
set -euo pipefail
cd "$(dirname "$0")/.."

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
    normalize "${file%/*}/$inc"
    [ -f "$norm" ] && target=$norm
  fi
  if [ -z "$target" ]; then
    normalize "$inc"
    [ -f "$norm" ] && target=$norm
  fi
  [ -n "$target" ] || continue
  checked=$((checked + 1))
  from=${file%%/*}
  to=${target%%/*}
  [ -n "${layer[$to]+set}" ] || continue  # not a back-end folder
  why=
  if [[ $target == "$serving"* && $file != "$serving"* && $serving_users != *" $file "* ]]; then
    why="which serves test programs only"
  elif [ "$to" = "$from" ]; then
    continue
  elif [ "${layer[$to]}" -gt "${layer[$from]}" ]; then
    why="which is above $from/"
  elif [ "${layer[$to]}" -eq "${layer[$from]}" ]; then
    why="a folder beside $from/ (folders of one layer include neither way)"
  fi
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
