#!/usr/bin/env bash
# Builds everything and runs every test: the normal build (program, plug-ins, tests, user
# journeys, the plug-ins in Ardour, the plug-in validators), the Debian package installed and
# removed, the Windows build with its tests, journeys and installer under Wine, the suite under
# AddressSanitizer + UndefinedBehaviorSanitizer with short fuzz runs, and the suite under
# ThreadSanitizer.
#   tools/test.sh            all of it (what CI runs)
#   tools/test.sh --quick    the normal build and its tests only
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quick=0
[ "${1:-}" = "--quick" ] && quick=1
fuzz_seconds="${TQ7_FUZZ_SECONDS:-30}"
jobs="$(nproc)"

"$root/tools/install-deps.sh"

export CCACHE_BASEDIR="$root"

step() { printf '\n==== %s\n' "$*"; }

# Window tests and user journeys need a display; without one they run on a virtual one.
with_display() {
    if [ -n "${DISPLAY:-}" ]; then
        "$@"
    else
        xvfb-run -a -s "-screen 0 1600x1000x24" "$@"
    fi
}

# ctest passes a run in which tests were skipped (no display, a tool missing); in CI (CI set)
# such a run fails, since what was skipped was not checked.
run_tests() {
    local log status=0
    log="$(mktemp)"
    with_display ctest "$@" 2>&1 | tee "$log" || status=$?
    if [ -n "${CI:-}" ] && grep -q "The following tests did not run" "$log"; then
        echo "Tests were skipped, which fails the run when CI is set." >&2
        status=1
    fi
    rm -f "$log"
    return "$status"
}

step "Normal build"
# The plug-in validators (pluginval, vst3-validator) are looked for in ../shared/peers beside the
# repository unless TQ7_VALIDATORS_DIR names their folder.
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    ${TQ7_VALIDATORS_DIR:+-DTQ7_VALIDATORS_DIR="$TQ7_VALIDATORS_DIR"}
cmake --build "$root/build/release" -j "$jobs"
step "Tests"
run_tests --test-dir "$root/build/release" --output-on-failure -j 1 --timeout 600

if [ "$quick" -eq 1 ]; then
    exit 0
fi

# The Debian package, made by CPack from the normal build's artefacts (nothing is compiled again),
# then checked with lintian, installed on this machine, used and removed (dpkg: as root).
step "Debian package: made, checked by lintian, installed, used, removed"
package_started=$SECONDS
rm -rf "$root/build/release/packages"
(cd "$root/build/release" && cpack -G DEB)
as_root=""
if [ "$(id -u)" -ne 0 ]; then
    as_root="sudo"
fi
$as_root python3 "$root/Tests/Packaging/debian_package.py" --source "$root" \
    --deb "$(ls "$root"/build/release/packages/kelvara-tq7-control_*.deb)" \
    --preload "$root/build/release/VirtualUnit/libtq7-virtual-hid.so" --cli "$root/build/release/VirtualUnit/tq7-virtual"
echo "Debian package stage: $((SECONDS - package_started)) s"

# The Windows build (program, VST3 bundle, tests and the virtual-unit flavour), then its tests
# and journeys under Wine.
step "Windows build (MinGW-w64) and its tests under Wine"
TQ7_JOBS="$jobs" "$root/tools/build-windows.sh"

step "AddressSanitizer + UndefinedBehaviorSanitizer build (clang) with fuzz targets"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTQ7_SANITIZE=address,undefined -DTQ7_FUZZ=ON -DTQ7_BUILD_PLUGINS=OFF -DTQ7_BUILD_BENCHMARKS=OFF
cmake --build "$root/build/asan" -j "$jobs" --target tq7_tests tq7_system_hid_tests tq7_fuzzers
step "Tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$root/tools/lsan.supp" \
    run_tests --test-dir "$root/build/asan" --output-on-failure -j 1 --timeout 900 -LE journey

# Every fuzz target fuzz/CMakeLists.txt lists runs, from the seeds kept in fuzz/seeds/<name>; an input that takes longer than
# a few seconds counts as a hang. Crash, hang and leak inputs land in build/asan/fuzz-crashes.
crashes="$root/build/asan/fuzz-crashes"
mkdir -p "$crashes"
fuzz_targets="$(sed -n 's/^tq7_add_fuzzer(tq7_fuzz_\([a-z_]*\) .*/\1/p' "$root/fuzz/CMakeLists.txt")"
[ -n "$fuzz_targets" ] || { echo "no fuzz targets listed in fuzz/CMakeLists.txt" >&2; exit 1; }
for name in $fuzz_targets; do
    fuzzer="$root/build/asan/fuzz/tq7_fuzz_$name"
    seeds="$root/fuzz/seeds/$name"
    if [ ! -x "$fuzzer" ] || [ ! -d "$seeds" ]; then
        echo "fuzz target $name: $fuzzer or its seeds $seeds are missing" >&2
        exit 1
    fi
    step "Fuzzing $name for ${fuzz_seconds}s"
    corpus="$root/build/asan/corpus/$name"
    mkdir -p "$corpus"
    LSAN_OPTIONS="suppressions=$root/tools/lsan.supp" \
        "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=5 -rss_limit_mb=4096 -print_final_stats=1 \
        -artifact_prefix="$crashes/$name-" "$corpus" "$seeds"
done

step "ThreadSanitizer build"
cmake -S "$root" -B "$root/build/tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTQ7_SANITIZE=thread -DTQ7_BUILD_PLUGINS=OFF -DTQ7_BUILD_BENCHMARKS=OFF
cmake --build "$root/build/tsan" -j "$jobs" --target tq7_tests tq7_system_hid_tests
step "Tests under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp" \
    run_tests --test-dir "$root/build/tsan" --output-on-failure -j 1 --timeout 900 -LE journey

step "All tests passed"
