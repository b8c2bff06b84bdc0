#!/usr/bin/env bash
# bench/shell/run.sh [program]: measures the running desktop program under Xvfb
# (start to the first spoken line, idle CPU on the main menu and paused in a
# game, peak memory, key press to speech), then its footprint beside a minimal
# wxWidgets program: launch to window, the loader, memory at rest and with the
# messages view (QBK_BENCH_AGAINST=<another build's program> measures that
# one beside it).
# Without an argument it builds and measures the release build of ./run.
set -euo pipefail
cd "$(dirname "$0")/../.."
program=${1:-}
if [ -z "$program" ]; then
  scripts/install-deps
  scripts/configure build/release -DCMAKE_BUILD_TYPE=Release -DQBK_TESTS=OFF -DQBK_BENCH=OFF
  cmake --build build/release --target quellbeck qbk_webkit_page qbk_program_data
  program=build/release/bin/quellbeck
fi
export QBK_PROGRAM=$(realpath "$program") QBK_SOURCE_DIR=$PWD PYTHONDONTWRITEBYTECODE=1
/usr/bin/python3 bench/shell/measure.py
/usr/bin/python3 bench/shell/latency.py
/usr/bin/python3 bench/shell/footprint.py
