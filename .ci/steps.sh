# The steps of .ci/run, apart so that a test can run them with stand-in commands.
# Sourced by .ci/run (and tests/ci/test_ci_steps.sh) under `set -euo pipefail`.

# A failed later step does not hide the steps after it; the run fails at the end.
failed=()
# Runs "$@" as a step. The command runs as a job of its own: under `cmd || …` bash turns
# `set -e` off for everything cmd calls, so a function's failing first command would go
# unnoticed and the step pass on its last one.
step() {
  local name="$1"
  shift
  local t0=$SECONDS rc=0
  echo "==== $name"
  ("$@") &
  wait $! || rc=$?
  [ "$rc" -eq 0 ] || failed+=("$name")
  echo "==== $name: $((SECONDS - t0)) s"
}

# The OPC UA and acquisition tests against the real library in $libdir, with the programs
# already built. Run it through step: it relies on set -e and its EXIT trap.
real_tests() {
  echo "OPC UA and acquisition tests against $libdir/libopen62541.so"
  # build/ points at the stand-in again afterwards, as the test command left it.
  trap 'cmake -S . -B build -UMOVRIX_OPCUA_LIB_DIR >/dev/null' EXIT
  cmake -S . -B build -DMOVRIX_OPCUA_LIB_DIR="$libdir" >/dev/null
  cmake --build build -j "${JOBS:-$(nproc)}"
  (cd build && ctest -R 'opcua|opc_dialogs|acquisition' --output-on-failure --no-tests=error -j "$TEST_JOBS")
}
