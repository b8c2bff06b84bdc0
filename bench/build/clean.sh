#!/usr/bin/env bash
# bench/build/clean.sh [REV]: a clean release build with 2 jobs and no compiler
# cache, timed, with the files that took longest (from Ninja's log). Given a
# revision, the same build of that revision runs beside it at the same time,
# so both see the same machine load, and the ratio is printed.
set -euo pipefail
cd "$(dirname "$0")/../.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

build() { # <source dir> <name>
  local start end
  start=$(date +%s.%N)
  CCACHE_DISABLE=1 "$1/scripts/configure" "$work/$2" -DCMAKE_BUILD_TYPE=Release -DQBK_BENCH=OFF
  CCACHE_DISABLE=1 cmake --build "$work/$2" -j 2 >"$work/$2.log" 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }' >"$work/$2.seconds"
}

report() { # <name>
  printf '%s: clean build %.0f s; slowest files:\n' "$1" "$(cat "$work/$1.seconds")"
  awk -F'\t' '!/^#/ { printf "%8.1f s  %s\n", ($2 - $1) / 1000, $4 }' "$work/$1/.ninja_log" |
    sort -rn | head -3
}

if [ $# -ge 1 ]; then
  mkdir "$work/ref-src"
  git archive "$1" | tar -x -C "$work/ref-src"
  build "$work/ref-src" reference &
fi
build "$PWD" current
wait
report current
if [ $# -ge 1 ]; then
  echo "reference is $1"
  report reference
  awk -v a="$(cat "$work/current.seconds")" -v b="$(cat "$work/reference.seconds")" \
    'BEGIN { printf "ratio current / reference: %.2f\n", a / b }'
fi
