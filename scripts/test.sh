#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite (no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
if [ -f tests/opcua_server/package-lock.json ]; then
  (cd tests/opcua_server && npm ci --no-audit --no-fund)
fi
scripts/build.sh -DMOVRIX_BUILD_TESTS=ON
export QT_QPA_PLATFORM=offscreen
cd build && ctest --output-on-failure --no-tests=error -j "${JOBS:-2}"
