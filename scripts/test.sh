#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (no display needed). JOBS: the parallel build
# and test jobs (all cores by default); the tests choose their own ports, files and servers, so
# any number run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
t0=$SECONDS
scripts/setup.sh
if [ -f tests/opcua_server/package-lock.json ]; then
  (cd tests/opcua_server && npm ci --no-audit --no-fund)
fi
scripts/build.sh -DMOVRIX_BUILD_TESTS=ON
t1=$SECONDS
echo "==== set-up and build: $((t1 - t0)) s"
export QT_QPA_PLATFORM=offscreen
rc=0
(cd build && ctest --output-on-failure --no-tests=error -j "${JOBS:-$(nproc)}") || rc=$?
echo "==== tests: $((SECONDS - t1)) s (test command: $((SECONDS - t0)) s)"
exit "$rc"
