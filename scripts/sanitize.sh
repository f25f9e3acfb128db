#!/usr/bin/env bash
# Builds the OPC UA, connection dialog and acquisition tests under a sanitizer and runs them.
#   scripts/sanitize.sh thread|address [directory of a real libopen62541.so]
#   scripts/sanitize.sh thread|address --build    (only builds them: no set-up, no tests)
# thread builds into build-tsan/, address into build-asan/; without a directory the tests load
# the stand-in library the build makes. Fails on any sanitizer report of any process the tests
# start (the reports are kept in <build dir>/sanitizer-reports/ and printed at the end).
# CC/CXX choose the compiler at the first configure (gcc by default: clang 14's TSan runtime
# fails a check in every QProcess start); JOBS the parallel build jobs (all cores), TEST_JOBS the
# tests run side by side (half the cores: an instrumented test's own time grows with each
# neighbour, and the stall and pace checks count that time).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

kind="${1:-}"
libdir="${2:-}"
build_only=false
if [ "$libdir" = "--build" ]; then
  build_only=true
  libdir=""
fi
case "$kind" in
  thread) dir=build-tsan ;;
  address) dir=build-asan ;;
  *) echo "usage: $0 thread|address [real open62541 library directory]" >&2; exit 2 ;;
esac
if [ -n "$libdir" ]; then
  libdir=$(cd "$libdir" && pwd)
  [ -f "$libdir/libopen62541.so" ] || { echo "no libopen62541.so in '$libdir'" >&2; exit 2; }
fi
JOBS="${JOBS:-$(nproc)}"
TEST_JOBS="${TEST_JOBS:-$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))}"
tests='opcua|opc_dialogs|acquisition'

t0=$SECONDS
$build_only || scripts/setup.sh
if ! $build_only && [ ! -d tests/opcua_server/node_modules ] && [ -f tests/opcua_server/package-lock.json ]; then
  (cd tests/opcua_server && npm ci --no-audit --no-fund)
fi

libarg=(-UMOVRIX_OPCUA_LIB_DIR)
[ -n "$libdir" ] && libarg=(-DMOVRIX_OPCUA_LIB_DIR="$libdir")
CC="${CC:-gcc}" CXX="${CXX:-g++}" cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMOVRIX_BUILD_TESTS=ON -DMOVRIX_SANITIZE="$kind" "${libarg[@]}" >/dev/null

# Only the executables of the chosen tests: the programs of the build dir their add_test lines
# name (a test may start its program through a wrapper).
targets=$(find "$dir" -name CTestTestfile.cmake -exec grep -h '^add_test' {} + |
  grep -E "^add_test\(\[=\[[^]]*($tests)[^]]*\]=\]" | grep -o "\"$root/$dir/[^\"]*\"" |
  tr -d '"' | xargs -r -n1 basename | sort -u)
[ -n "$targets" ] || { echo "no tests match '$tests'" >&2; exit 1; }
# shellcheck disable=SC2086
cmake --build "$dir" -j "$JOBS" --target $targets
t1=$SECONDS
echo "==== $kind sanitizer build: $((t1 - t0)) s"
$build_only && exit 0

reports="$root/$dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
# halt_on_error=0: every report of a run is kept; the process then ends with the exit code.
# Qt and glib are not instrumented: tsan.supp leaves what they do themselves (their own
# allocations) unchecked, and tests/sanitize/sanitizer_qt.cpp tells TSan of Qt's hand-over of
# queued calls.
export TSAN_OPTIONS="halt_on_error=0 exitcode=66 second_deadlock_stack=1 report_signal_unsafe=0 \
suppressions=$root/tests/sanitize/tsan.supp log_path=$reports/tsan"
export ASAN_OPTIONS="halt_on_error=1 exitcode=67 detect_leaks=1 detect_stack_use_after_return=1 \
check_initialization_order=1 strict_init_order=1 log_path=$reports/asan"
export LSAN_OPTIONS="exitcode=68 suppressions=$root/tests/sanitize/lsan.supp print_suppressions=0"
export QT_QPA_PLATFORM=offscreen

rc=0
(cd "$dir" && ctest -R "$tests" --output-on-failure --no-tests=error -j "$TEST_JOBS") || rc=$?
if compgen -G "$reports/*" >/dev/null; then
  echo "==== sanitizer reports ($kind) ===="
  for f in "$reports"/*; do
    echo "---- $f"
    cat "$f"
  done
  [ "$rc" -ne 0 ] || rc=1
fi
if [ "$rc" -eq 0 ]; then
  echo "$kind sanitizer: clean (${libdir:-stand-in library})"
fi
echo "==== $kind sanitizer tests: $((SECONDS - t1)) s"
exit "$rc"
