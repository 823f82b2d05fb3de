#!/bin/sh
# Evaluates one block of points for the optimiser (bin/nomad) through the program's evaluation
# server.
#
# How the optimiser calls it: with no arguments; standard input holds the block, one point per line,
# the coordinates separated by blanks; standard output must give one line per point, in the same
# order: "objective constraint" (the outputs "OBJ EB"). A point the program could not evaluate reads
# "NAN NAN"; when the request fails as a whole (no server, status 400, missing settings) every point
# of the block reads "NAN NAN", which the optimiser treats as infeasible.
#
# The program sets PLENVIK_API_DIR (where the points file goes), PLENVIK_API_SOCKET (its server's
# unix socket) and PLENVIK_API_TOKEN (the run's token). The points file is written there and named
# in the request "/nomad/eval/" + token + "/" + file name; it is removed once the reply is in.
set -u

# One "NAN NAN" line for each of the first argument's points.
nan_lines() {
  i=0
  while [ "$i" -lt "$1" ]; do
    echo "NAN NAN"
    i=$((i + 1))
  done
}

if [ -z "${PLENVIK_API_DIR:-}" ] || [ -z "${PLENVIK_API_SOCKET:-}" ] || [ -z "${PLENVIK_API_TOKEN:-}" ]; then
  echo "bb_eval.sh: PLENVIK_API_DIR, PLENVIK_API_SOCKET and PLENVIK_API_TOKEN must be set" >&2
  nan_lines "$(grep -c '')"
  exit 0
fi

umask 077
if ! pts=$(mktemp "$PLENVIK_API_DIR/bb_points.$PLENVIK_API_TOKEN.XXXXXXXX"); then
  nan_lines "$(grep -c '')"
  exit 0
fi
trap 'rm -f "$pts"' EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP

if ! cat >"$pts"; then
  echo "bb_eval.sh: cannot write $pts" >&2
  nan_lines "$(grep -c '' "$pts")"
  exit 0
fi
count=$(grep -c '' "$pts")
name=${pts##*/}

if reply=$(curl --silent --show-error --fail --path-as-is --unix-socket "$PLENVIK_API_SOCKET" \
  "http://localhost/nomad/eval/$PLENVIK_API_TOKEN/$name"); then
  if [ -n "$reply" ]; then
    printf '%s\n' "$reply"
  fi
else
  nan_lines "$count"
fi
exit 0
