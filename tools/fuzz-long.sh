#!/usr/bin/env bash
# A long run of one fuzz target, outside CI: millions of inputs on every core.
#   tools/fuzz-long.sh NAME RUNS [WORKERS]
#   e.g. tools/fuzz-long.sh state 10000000 2
# NAME is a target of fuzz/CMakeLists.txt without its tq7_fuzz_ prefix; RUNS is the number of
# inputs in all, shared among WORKERS processes (default: one per core). Ctrl-C (or SIGTERM to
# this script) stops early and still prints the count.
#
# The build (build/fuzz-long) has AddressSanitizer and UndefinedBehaviorSanitizer everywhere, as
# in CI, but coverage only in our own sources: the framework's instrumented string and tree code
# tripled the cost of each input without guiding the fuzzer anywhere that matters to us. For the
# same reason leaks are looked for at each worker's end, not after every input. The corpus
# (build/fuzz-long/corpus/NAME) is kept between runs; findings land in build/fuzz-long/crashes.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
name="${1:?usage: tools/fuzz-long.sh NAME RUNS [WORKERS]}"
runs="${2:?usage: tools/fuzz-long.sh NAME RUNS [WORKERS]}"
workers="${3:-$(nproc)}"
build="$root/build/fuzz-long"
seeds="$root/fuzz/seeds/$name"

grep -q "^tq7_add_fuzzer(tq7_fuzz_$name " "$root/fuzz/CMakeLists.txt" && [ -d "$seeds" ] \
    || { echo "no fuzz target $name with seeds in $seeds" >&2; exit 2; }

mkdir -p "$build"
allowlist="$build/coverage-allowlist.txt"
printf 'src:%s/Source/*\nsrc:%s/fuzz/*\nsrc:%s/VirtualUnit/*\nfun:*\n' "$root" "$root" "$root" > "$allowlist"

# The compiler cache cannot see the allowlist's contents, so it stays out of this build.
export CCACHE_DISABLE=1
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTQ7_SANITIZE=address,undefined -DTQ7_FUZZ=ON -DTQ7_BUILD_PLUGINS=OFF -DTQ7_BUILD_BENCHMARKS=OFF \
    -DCMAKE_C_FLAGS="-fsanitize-coverage-allowlist=$allowlist" \
    -DCMAKE_CXX_FLAGS="-fsanitize-coverage-allowlist=$allowlist" > "$build/configure.log"
cmake --build "$build" -j "$(nproc)" --target "tq7_fuzz_$name"

# The program under test must not see the real home, settings or runtime folders.
scratch="$build/home"
mkdir -p "$scratch/run" "$build/corpus/$name" "$build/crashes" "$build/logs/$name"
chmod 700 "$scratch/run"
export HOME="$scratch" XDG_RUNTIME_DIR="$scratch/run" XDG_CONFIG_HOME="$scratch/config" \
       XDG_DATA_HOME="$scratch/data" XDG_DOCUMENTS_DIR="$scratch/documents" TQ7_LOCK_SCOPE="$scratch"
export LSAN_OPTIONS="suppressions=$root/tools/lsan.supp"
export ASAN_OPTIONS="malloc_context_size=10:quarantine_size_mb=64"

logs="$build/logs/$name"
rm -f "$logs"/worker-*.log
start=$(date +%s)
pids=()

for ((i = 0; i < workers; ++i)); do
    share=$(( runs / workers + (i < runs % workers ? 1 : 0) ))
    "$build/fuzz/tq7_fuzz_$name" -runs="$share" -timeout=5 -rss_limit_mb=4096 -detect_leaks=0 -reload=60 \
        -print_final_stats=1 -artifact_prefix="$build/crashes/$name-" \
        "$build/corpus/$name" "$seeds" > "$logs/worker-$i.log" 2>&1 &
    pids+=($!)
done

trap 'kill -INT "${pids[@]}" 2>/dev/null || true' INT TERM
status=0
for pid in "${pids[@]}"; do
    wait "$pid" || status=1
done
trap - INT TERM

total=0
for log in "$logs"/worker-*.log; do
    count=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    total=$(( total + ${count:-0} ))
    grep -h -E "^(==[0-9]+==ERROR|SUMMARY|.*runtime error)" "$log" || true
done

printf '%s: %d inputs in %d s (workers: %d); logs in %s\n' "$name" "$total" "$(( $(date +%s) - start ))" "$workers" "$logs"

if ls "$build/crashes/$name-"* > /dev/null 2>&1; then
    echo "findings in $build/crashes:" >&2
    ls "$build/crashes/$name-"* >&2
    status=1
fi

exit "$status"
