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

# Each step is a stage; how long each took is printed at the end, also when one fails.
stage_names=()
stage_seconds=()
stage=""
stage_started=0
end_stage() {
    if [ -n "$stage" ]; then
        stage_names+=("$stage")
        stage_seconds+=($((SECONDS - stage_started)))
    fi
    stage=""
}
step() {
    end_stage
    stage="$*"
    stage_started=$SECONDS
    printf '\n==== %s\n' "$*"
}
print_stage_times() {
    end_stage
    [ ${#stage_names[@]} -gt 0 ] || return 0
    printf '\n==== Stage times\n'
    local i
    for i in "${!stage_names[@]}"; do
        printf '%4d:%02d  %s\n' $((stage_seconds[i] / 60)) $((stage_seconds[i] % 60)) "${stage_names[i]}"
    done
    printf '%4d:%02d  in all\n' $((SECONDS / 60)) $((SECONDS % 60))
}
trap print_stage_times EXIT

step "Installing packages"
"$root/tools/install-deps.sh"

export CCACHE_BASEDIR="$root"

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
cmake -S "$root" --preset release ${TQ7_VALIDATORS_DIR:+-DTQ7_VALIDATORS_DIR="$TQ7_VALIDATORS_DIR"}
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
step "Windows libraries and build (MinGW-w64)"
TQ7_JOBS="$jobs" "$root/tools/build-windows.sh" --no-tests
step "Windows tests and journeys under Wine"
"$root/tools/wine-test.sh" "$root/build/windows"

step "AddressSanitizer + UndefinedBehaviorSanitizer build (clang) with fuzz targets"
cmake -S "$root" --preset asan
cmake --build "$root/build/asan" -j "$jobs" --target tq7_tests tq7_system_hid_tests tq7_fuzzers
# Every fuzz target fuzz/CMakeLists.txt lists runs, from the seeds kept in fuzz/seeds/<name>; an input that takes longer than
# a few seconds counts as a hang. Crash, hang and leak inputs land in build/asan/fuzz-crashes. The fuzz runs take
# one core for a fixed time, one after another, beside the tests rather than after them.
crashes="$root/build/asan/fuzz-crashes"
fuzz_logs="$root/build/asan/fuzz-logs"
mkdir -p "$crashes" "$fuzz_logs"
fuzz_targets="$(sed -n 's/^tq7_add_fuzzer(tq7_fuzz_\([a-z_]*\) .*/\1/p' "$root/fuzz/CMakeLists.txt")"
[ -n "$fuzz_targets" ] || { echo "no fuzz targets listed in fuzz/CMakeLists.txt" >&2; exit 1; }
for name in $fuzz_targets; do
    if [ ! -x "$root/build/asan/fuzz/tq7_fuzz_$name" ] || [ ! -d "$root/fuzz/seeds/$name" ]; then
        echo "fuzz target $name: $root/build/asan/fuzz/tq7_fuzz_$name or its seeds $root/fuzz/seeds/$name are missing" >&2
        exit 1
    fi
done
fuzz_all() {
    local name corpus failed=0
    for name in $fuzz_targets; do
        corpus="$root/build/asan/corpus/$name"
        mkdir -p "$corpus"
        if ! LSAN_OPTIONS="suppressions=$root/tools/lsan.supp" \
            "$root/build/asan/fuzz/tq7_fuzz_$name" -max_total_time="$fuzz_seconds" -timeout=5 -rss_limit_mb=4096 \
            -print_final_stats=1 -artifact_prefix="$crashes/$name-" "$corpus" "$root/fuzz/seeds/$name" \
            > "$fuzz_logs/$name.log" 2>&1; then
            failed=1
            echo "failed" > "$fuzz_logs/$name.failed"
        fi
    done
    return "$failed"
}

step "Tests under AddressSanitizer + UndefinedBehaviorSanitizer, fuzzing each target for ${fuzz_seconds}s beside them"
rm -f "$fuzz_logs"/*.failed
fuzz_all &
fuzz_pid=$!
asan_status=0
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    LSAN_OPTIONS="suppressions=$root/tools/lsan.supp" \
    run_tests --test-dir "$root/build/asan" --output-on-failure -j 1 --timeout 900 -LE journey || asan_status=$?
fuzz_status=0
wait "$fuzz_pid" || fuzz_status=$?
for name in $fuzz_targets; do
    printf '\n---- fuzzing %s\n' "$name"
    if [ -e "$fuzz_logs/$name.failed" ]; then
        cat "$fuzz_logs/$name.log"
    else
        grep '^stat::\|^Done' "$fuzz_logs/$name.log" || true
    fi
done
[ "$fuzz_status" -eq 0 ] || { echo "A fuzz target failed; its inputs are in $crashes" >&2; exit 1; }
[ "$asan_status" -eq 0 ] || exit "$asan_status"

step "ThreadSanitizer build"
cmake -S "$root" --preset tsan
cmake --build "$root/build/tsan" -j "$jobs" --target tq7_tests tq7_system_hid_tests
step "Tests under ThreadSanitizer"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tools/tsan.supp" \
    run_tests --test-dir "$root/build/tsan" --output-on-failure -j 1 --timeout 900 -LE journey

end_stage
printf '\n==== All tests passed\n'
