#!/usr/bin/env bash
# Loading a database into the digest index, and -o on it, against sorting the
# same file by digest with sort(1). Makes its own seeded database of RECORDS
# records (random digests, paths of 60 to 100 characters), then prints for each
# case the median of RUNS warm runs of ours and of sort, and their ratio.
# Time and peak resident size come from /usr/bin/time -v.
# Usage: bench/run_database.sh [runs] [records]   (defaults 5 and 1000000)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
records=${2:-1000000}
build=build-bench

cmake -B "$build" -S . -DCMAKE_BUILD_TYPE=Release -DTARNSIFT_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target database_load database_make tarnsift >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnsift-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
"$build/bench/database_make" "$work/original.db" "$records" 20261213
size=$(stat -c %s "$work/original.db")
echo "database: $records records, $size bytes"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs a command under /usr/bin/time -v; prints "seconds kilobytes".
measure() {
    /usr/bin/time -v -o "$work/time" "$@" >"$work/out" 2>"$work/err" || {
        echo "failed: $*" >&2
        cat "$work/err" >&2
        exit 1
    }
    awk -F': ' '
        /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
        /Maximum resident set size/ { kb = $2 }
        END { printf "%.2f %d\n", s, kb }' "$work/time"
}


# The unoptimized database back in place before each -o, written out first so
# that the run syncs only its own files.
restore() {
    cp "$work/original.db" "$work/bench.db"
    rm -f "$work/bench.old"
    sync
}

load_ours=()
load_rss=()
sort_times=()
sort_rss=()
optimize_times=()
optimize_rss=()
# Warm-up runs, not counted.
measure "$build/bench/database_load" "$work/original" >/dev/null
measure sort -t'*' -k2,2 -o /dev/null "$work/original.db" >/dev/null
for ((i = 1; i <= runs; i++)); do
    read -r t kb < <(measure "$build/bench/database_load" "$work/original")
    load_ours+=("$t")
    load_rss+=("$kb")
    read -r t kb < <(measure sort -t'*' -k2,2 -o /dev/null "$work/original.db")
    sort_times+=("$t")
    sort_rss+=("$kb")
    restore
    read -r t kb < <(measure "$build/tarnsift" -o -d "$work/bench")
    grep -q "work done" "$work/out" || { echo "-o did not finish" >&2; exit 1; }
    optimize_times+=("$t")
    optimize_rss+=("$kb")
    echo "run $i: load ${load_ours[-1]} s (${load_rss[-1]} KB), sort ${sort_times[-1]} s (${sort_rss[-1]} KB), -o ${optimize_times[-1]} s (${optimize_rss[-1]} KB)"
done

load_median=$(printf '%s\n' "${load_ours[@]}" | median)
rss_median=$(printf '%s\n' "${load_rss[@]}" | median)
sort_median=$(printf '%s\n' "${sort_times[@]}" | median)
sort_rss_median=$(printf '%s\n' "${sort_rss[@]}" | median)
optimize_median=$(printf '%s\n' "${optimize_times[@]}" | median)
optimize_rss_median=$(printf '%s\n' "${optimize_rss[@]}" | median)
echo "load:  median $load_median s, peak RSS $rss_median KB over $runs runs"
echo "sort:  median $sort_median s, peak RSS $sort_rss_median KB over $runs runs (sort -t'*' -k2,2)"
echo "-o:    median $optimize_median s, peak RSS $optimize_rss_median KB over $runs runs (backup and syncs included)"
awk -v a="$load_median" -v b="$sort_median" 'BEGIN { printf "load/sort time ratio: %.2f (target at most 2)\n", a / b }'
awk -v kb="$rss_median" -v bytes="$size" 'BEGIN { printf "load peak RSS / file size: %.2f (target at most 1.5)\n", kb * 1024 / bytes }'
awk -v a="$optimize_median" -v b="$sort_median" 'BEGIN { printf "-o/sort time ratio: %.2f (target at most 1.5)\n", a / b }'
