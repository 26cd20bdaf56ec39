#!/usr/bin/env bash
# Benchmark (not a test): the window's start-up on the healthy PC of the end-to-end test
# (runtime and service, a Norva5 dongle, every endpoint answering on the local HTTPS server),
# from the process start to the start-up result, N times per language, with each run's line
# of milliseconds per step and the medians. Runs the end-to-end scenarios up to the healthy
# PC (they set it up) and stops there.
#   bench/wine/healthy_startup.sh [runs]        (build win64 first)
set -euo pipefail
cd "$(dirname "$0")/../.."
# The machine-wide Wine lock (port 443, one Wine run at a time), unless the caller holds it.
{ true >&9; } 2>/dev/null || exec 9>/tmp/mendaro-wine.lock
flock 9
MENDARO_E2E_HEALTHY_RUNS=${1:-5} MENDARO_E2E_HEALTHY_ONLY=1 tests/e2e/run.sh 2>&1 |
  grep -E '^e2e: (zh|en|healthy start-up|FAIL)' || true
