#!/usr/bin/env bash
# Clean build with ccache off, timing every compile on its own: the CPU time
# (user + system) of each file, which a busy machine disturbs far less than
# the wall time in .ninja_log. Usage: bash bench/build-time.sh DIR [JOBS]
# Prints the whole build's wall and CPU time, then the slowest files.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:?build directory}"
jobs="${2:-2}"
rm -rf "$dir"
mkdir -p "$dir"
log="$dir/compile-times.txt"
launcher="$dir/time-compile.sh"
cat >"$launcher" <<SCRIPT
#!/usr/bin/env bash
# cpu seconds, peak memory in kB, output file
out=\$(printf '%s\n' "\$@" | grep -A1 -x -- -o | tail -n1)
exec /usr/bin/time -a -o "$log" -f "%U %S %M \$out" "\$@"
SCRIPT
chmod +x "$launcher"
cmake -S "$src" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER_LAUNCHER="$launcher" >/dev/null
echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
CCACHE_DISABLE=1 /usr/bin/time -f "build: %e s wall, %U s user, %S s system" ninja -C "$dir" -j "$jobs" >"$dir/ninja.log" 2>&1 ||
  { tail -n 30 "$dir/ninja.log"; exit 1; }
tail -n 1 "$dir/ninja.log"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "files compiled: $(wc -l <"$log")"
echo "slowest files (cpu s, peak MB, file):"
awk '/^[0-9.]+ [0-9.]+ [0-9]+ / {printf "%7.1f %6d  %s\n", $1 + $2, $3 / 1024, $4}' "$log" | sort -rn | head -n "${TOP:-15}"
