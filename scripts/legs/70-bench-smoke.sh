#!/usr/bin/env bash
# Builds the benchmarks and runs each once at tiny sizes, so that they keep
# building and running; the figures are not judged.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
wineboot -i >/dev/null 2>&1 || true
timeout 600 "$root/bench/run" --smoke
