#!/usr/bin/env bash
# .ci/run's steps with stand-in commands: a step whose inner command fails is a failed step,
# whatever the commands after it do.
set -euo pipefail
cd "$(dirname "$0")/../.."
source .ci/steps.sh
errors=0
expect() {   # what, wanted failures (a space-separated list)
  local got="${failed[*]:-}"
  if [ "$got" != "$2" ]; then
    echo "FAIL: $1: failed steps '$got', expected '$2'" >&2
    errors=$((errors + 1))
  else
    echo "ok: $1"
  fi
}

fails_first() { false; echo "went on after a failed command"; }
passes() { true; }
step fails_first fails_first
step passes passes
expect "a function failing before its last command" "fails_first"

# The real-library step with cmake's build and ctest played here: a failed build fails the
# step, ctest is never run, and build/ is pointed back at the stand-in.
calls=$(mktemp)
trap 'rm -f "$calls"' EXIT
cmake() {
  echo "cmake $*" >>"$calls"
  if [ "$1" = "--build" ]; then return 2; fi
}
ctest() { echo "ctest $*" >>"$calls"; }
libdir=/nowhere TEST_JOBS=1
failed=()
step "real library" real_tests >/dev/null
expect "real library step, its build failing" "real library"
if grep -q '^ctest' "$calls"; then
  echo "FAIL: ctest ran after a failed build" >&2
  errors=$((errors + 1))
fi
if ! tail -n 1 "$calls" | grep -q -- '-UMOVRIX_OPCUA_LIB_DIR'; then
  echo "FAIL: build/ not pointed back at the stand-in: $(tail -n 1 "$calls")" >&2
  errors=$((errors + 1))
fi

cmake() { echo "cmake $*" >>"$calls"; }
ctest() { return 8; }
failed=()
step "real library" real_tests >/dev/null
expect "real library step, a test failing" "real library"

ctest() { true; }
failed=()
step "real library" real_tests >/dev/null
expect "real library step passing" ""

# Called from a list, where bash ignores set -e for what the call runs.
failed=()
true && step fails_first fails_first
expect "a step called from a list" "fails_first"
exit "$errors"
