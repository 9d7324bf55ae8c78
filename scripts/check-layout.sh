#!/usr/bin/env bash
# Fails when a back-end file includes a folder above its own. The folders in
# layers, lowest first; a file may include its own layer and the ones below.
# tests/ and bench/ sit above everything and may include anything.
set -euo pipefail
cd "$(dirname "$0")/.."

layers='platform=0 config=0 net=1 host=1 storage=2 sync=3 market=3 integrations=3 shell=4 app=5'
dirs=()
for entry in $layers; do
  [ -d "${entry%=*}" ] && dirs+=("${entry%=*}")
done

grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "${dirs[@]}" \
    --include='*.cpp' --include='*.hpp' --include='*.h' --include='*.cc' |
  awk -v layers="$layers" '
    BEGIN { n = split(layers, e, " "); for (i = 1; i <= n; i++) { split(e[i], kv, "="); layer[kv[1]] = kv[2] } }
    {
      split($0, at, ":"); file = at[1]; line = at[2]
      split(file, parts, "/"); from = parts[1]
      match($0, /"[^\/"]+\//); to = substr($0, RSTART + 1, RLENGTH - 2)
      if (!(to in layer)) next  # not a back-end folder
      if (layer[to] > layer[from]) { printf "%s:%s: %s/ includes %s/, which is above it\n", file, line, from, to; bad = 1 }
    }
    END {
      if (bad) exit 1
      print "layout: every include points down"
    }' >&2
