#!/usr/bin/env bash
# The window's perf-test mode (500 frames orbiting the cursor, then it closes) on a sheet of four
# cells whose value is a random walk, shown for SEEDS seeds at once: the process's CPU time (user
# and system, llvmpipe's threads included) and wall time, pinned to one core, llvmpipe on the
# drawing thread alone.
#   bench/ui/seeds_frames.sh [BUILD] [CORE] [SEEDS]...   (defaults: build/release, 6, 1 88)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build/release}" && pwd)
core=${2:-6}
shift $(( $# < 2 ? $# : 2 ))
seeds=("$@")
[ ${#seeds[@]} -gt 0 ] || seeds=(1 88)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
for n in "${seeds[@]}"; do
  cat > "$dir/seeds$n.pk" <<SHEET
# Plenvik2

#pos 0 0
dt = 0.01

#pos 0 -1
tick_count = 1000

#pos 0 -2
noise = randomNormal()

#pos 0 -3
walk = walk[-dt] + 0.1 * noise

#ui
  cursorPos: [2.5, -2, 0]
  numSeeds: $n
  showAllSeeds: true
SHEET
  load=$(cut -d' ' -f1 /proc/loadavg)
  out=$( (cd "$dir" && LP_NUM_THREADS=0 xvfb-run -a -s "-screen 0 1920x1080x24" \
    /usr/bin/time -f "TIME %U %S %e" taskset -c "$core" "$build/src/app/pk" --ui-perf-test-mode "seeds$n.pk") 2>&1 | grep '^TIME' || true)
  read -r _ user sys wall <<<"$out"
  printf 'seeds %3d: cpu %6.1f s (user %s, sys %s), wall %s s, core %s, load %s\n' "$n" "$(echo "$user + $sys" | bc)" "$user" "$sys" "$wall" "$core" "$load"
done
