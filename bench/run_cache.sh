#!/usr/bin/env bash
# The digest cache's cases, on the seeded trees of bench/make_tree.py (made
# once in build-bench/data): -c again of the unchanged 60,000-file tree with
# a warm cache against find printing each file's size, times and inode; -c
# again of the 1.6 GB tree with a warm cache against the cache off; and a
# first run that fills an empty cache against the cache off, on both trees.
# Warm page cache; medians of RUNS runs, the cases taking turns; then the
# loading of a 1,000,000-entry cache (bench/cache_load.cpp).
# Usage: bench/run_cache.sh [runs]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
build=build-bench
cmake -B "$build" -S . -DCMAKE_BUILD_TYPE=Release -DTARNSIFT_BENCH=ON -DTARNSIFT_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target tarnsift cache_load >/dev/null
tarnsift=$PWD/$build/tarnsift
data=$PWD/$build/data
work=$PWD/$build/work-cache
rm -rf "$work"
mkdir -p "$data" "$work"
for kind in big small; do
    python3 bench/make_tree.py "$kind" "$data/$kind"
done
cd "$work"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

declare -A times
measure() {
    local key=$1
    shift
    times[$key]+="$(seconds "$@") "
}

# The warm caches, filled once (and again by every warm run, which finds
# nothing to add).
for kind in big small; do
    TARNSIFT_CACHE=$work/warm-$kind "$tarnsift" -c "$data/$kind" -d fill >/dev/null 2>&1
done

one_round() {
    for kind in small big; do
        measure "$kind/off" env TARNSIFT_CACHE=off "$tarnsift" -c "$data/$kind" -d run
        measure "$kind/warm" env TARNSIFT_CACHE="$work/warm-$kind" "$tarnsift" -c "$data/$kind" -d run
        rm -rf "$work/empty"
        measure "$kind/empty" env TARNSIFT_CACHE="$work/empty" "$tarnsift" -c "$data/$kind" -d run
        measure "$kind/find" sh -c "find '$data/$kind' -type f -printf '%s %T@ %C@ %i %p\n' >/dev/null"
    done
}

one_round  # unmeasured: every case meets a warm page cache alike
times=()
for ((i = 1; i <= runs; i++)); do
    one_round
    echo "round $i done" >&2
done

m() { tr ' ' '\n' <<<"${times[$1]}" | grep . | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
echo "medians of $runs runs, warm page cache, $(nproc) cores"
for kind in small big; do
    off=$(m "$kind/off")
    warm=$(m "$kind/warm")
    empty=$(m "$kind/empty")
    find=$(m "$kind/find")
    printf '%-5s off %.3f s | warm %.3f s (%s x off, %s x find) | empty cache %.3f s (%s x off) | find -printf %.3f s\n' \
        "$kind" "$off" "$warm" "$(ratio "$warm" "$off")" "$(ratio "$warm" "$find")" "$empty" "$(ratio "$empty" "$off")" "$find"
done
"$PWD/../bench/cache_load" "$work/load"
rm -rf "$work"
