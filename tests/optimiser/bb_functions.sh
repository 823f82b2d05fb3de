#!/bin/sh
# Stand-in for bb_eval.sh in the optimiser's tests: evaluates each point of standard input at once
# and prints "objective constraint" per line.
#   PK_TEST_FUNC      sphere (sum of (x_i - c_i)^2 with c_i = 0.7 sin(1.3 i)) or rosenbrock
#   PK_TEST_CUT       none, sum (constraint sum x_i - V) or ball (sum x_i^2 - V), V = PK_TEST_CUT_VALUE
#   PK_TEST_NAN_ABOVE points whose first coordinate is above it read "NAN NAN"
#   PK_TEST_BLOCKLOG  each call appends its number of points to this file
#   PK_TEST_SLEEP     seconds to sleep before answering a block of two or more points, after
#                     writing the shell's process id to PK_TEST_PIDFILE
set -eu
input=$(cat)
if [ -n "${PK_TEST_SLEEP:-}" ] && [ "$(printf '%s\n' "$input" | grep -c '')" -ge 2 ]; then
  echo "$$" >"$PK_TEST_PIDFILE"
  sleep "$PK_TEST_SLEEP"
fi
printf '%s\n' "$input" | awk -v fname="${PK_TEST_FUNC:-sphere}" -v cut="${PK_TEST_CUT:-none}" -v cutv="${PK_TEST_CUT_VALUE:-0}" \
  -v nanabove="${PK_TEST_NAN_ABOVE:-}" -v blocklog="${PK_TEST_BLOCKLOG:-}" '
{
  f = 0
  if (fname == "sphere") {
    for (i = 1; i <= NF; i++) { c = 0.7 * sin(1.3 * i); f += ($i - c) ^ 2 }
  } else if (fname == "rosenbrock") {
    for (i = 1; i < NF; i++) f += 100 * ($(i + 1) - $i ^ 2) ^ 2 + (1 - $i) ^ 2
  }
  g = 0
  if (cut != "none") {
    s = 0
    for (i = 1; i <= NF; i++) s += (cut == "sum") ? $i : $i ^ 2
    g = s - cutv
  }
  if (nanabove != "" && $1 > nanabove + 0) print "NAN NAN"
  else printf "%.17g %.17g\n", f, g
}
END { if (blocklog != "") print NR >> blocklog }'
