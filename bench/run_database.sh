#!/usr/bin/env bash
# Catalogue benchmarks against sort(1) and join(1) on seeded databases:
#   load     loading 1,000,000 records in random order (database_load, as -v and -i
#            begin), against sort -t'*' -k2,2 of the same file;
#   sorted   the same records sorted by digest, against the random-order load;
#   4M       4,000,000 records, against the 1,000,000-record load;
#   -i       1,000,000 external records against 1,000,000 current ones sharing half
#            their digests, against sort | join listing the same new records;
#   -o       -o of the 1,000,000 records (backup and syncs included), against sort;
#   -a       -a of a 100-file tree into the 1,000,000-record database (backup, save
#            and syncs included), against sort;
#   -c       -c of FILES small files named by the MD5 of their own contents (a walk
#            in name order meets their digests sorted), against the same files
#            under random names.
# Each case runs RUNS times after a warm-up, the cases taking turns so that a
# busy spell on the machine hits them alike; prints the median time and peak
# resident size (from /usr/bin/time -v) of each, and the ratios to their references.
# Usage: bench/run_database.sh [runs] [records] [files]   (defaults 5, 1000000, 100000)
set -euo pipefail
# Every file is read: the digest cache would spare the repeated runs their reading.
export TARNSIFT_CACHE=off
cd "$(dirname "$0")/.."
export LC_ALL=C

runs=${1:-5}
records=${2:-1000000}
files=${3:-100000}
build=$PWD/build-bench

cmake -B "$build" -S . -DCMAKE_BUILD_TYPE=Release -DTARNSIFT_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target database_load database_make tree_make tarnsift >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/tarnsift-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"
"$build/bench/database_make" original.db "$records" 20261213
"$build/bench/database_make" shared.db "$records" 20261214 20261213
sort -t'*' -k2,2 -o sorted.db original.db
"$build/bench/database_make" big.db $((4 * records)) 20261215
"$build/bench/tree_make" md5tree "$files" 7 md5
"$build/bench/tree_make" randomtree "$files" 7 random
mkdir tree100
for ((i = 0; i < 100; ++i)); do printf 'small file %d\n' "$i" >"tree100/f$i"; done
size=$(stat -c %s original.db)
echo "databases: $records records ($size bytes), the same sorted, $((4 * records)) records ($(stat -c %s big.db) bytes)"
echo "trees: $files files named by their MD5, the same under random names"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Runs a command under /usr/bin/time -v; prints "seconds kilobytes cpu-seconds"
# (user and system time: on a machine shared with other work, the CPU time
# tells what the wall time cannot).
measure() {
    /usr/bin/time -v -o time.txt "$@" >out.txt 2>err.txt || {
        echo "failed: $*" >&2
        cat err.txt >&2
        exit 1
    }
    awk -F': ' '
        /Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
        /Maximum resident set size/ { kb = $2 }
        /User time|System time/ { cpu += $2 }
        END { printf "%.2f %d %.2f\n", s, kb, cpu }' time.txt
}

declare -A times sizes cpus
# record NAME COMMAND...: one measured run of a case.
record() {
    local name=$1 t kb cpu
    shift
    read -r t kb cpu < <(measure "$@")
    [[ -n ${t:-} ]] || exit 1
    times[$name]+="$t "
    sizes[$name]+="$kb "
    cpus[$name]+="$cpu "
}

# The unchanged database back in place before each -o and -a, written out
# first so that the run syncs only its own files.
restore() {
    cp original.db bench.db
    rm -f bench.old bench.log
    sync
}

sort_join() {
    join -t'*' -1 2 -2 2 -v 2 <(sort -t'*' -k2,2 original.db) <(sort -t'*' -k2,2 shared.db) >join.txt
}
export -f sort_join

one_run() {
    record load "$build/bench/database_load" original
    record sorted "$build/bench/database_load" sorted
    record 4M "$build/bench/database_load" big
    record sort sort -t'*' -k2,2 -o /dev/null original.db
    record -i "$build/tarnsift" -i shared -d original
    record sort-join bash -c sort_join
    restore
    record -o "$build/tarnsift" -o -d bench
    grep -q "work done" out.txt || { echo "-o did not finish" >&2; exit 1; }
    restore
    record -a "$build/tarnsift" -a tree100 -d bench
    grep -q "work done" out.txt || { echo "-a did not finish" >&2; exit 1; }
    # The two trees take turns going first, after the writes above are out.
    rm -f cmd5.db crandom.db
    sync
    if ((RANDOM % 2)); then
        record -c-md5 "$build/tarnsift" -c md5tree -d cmd5
        record -c-random "$build/tarnsift" -c randomtree -d crandom
    else
        record -c-random "$build/tarnsift" -c randomtree -d crandom
        record -c-md5 "$build/tarnsift" -c md5tree -d cmd5
    fi
}

one_run  # warm-up, not counted
# -i and sort | join must find the same new records.
found_records=$(sed -n '3,$p' found.log | grep -c '^/' || true)
[[ $found_records -eq $(wc -l <join.txt) ]] || {
    echo "-i found $found_records new records, sort | join $(wc -l <join.txt)" >&2
    exit 1
}
echo "-i and sort | join both list $found_records new records"
for name in "${!times[@]}"; do times[$name]=""; sizes[$name]=""; cpus[$name]=""; done
for ((i = 1; i <= runs; i++)); do
    one_run
    echo "run $i done"
done

declare -A t kb c
for name in load sorted 4M sort -i sort-join -o -a -c-md5 -c-random; do
    t[$name]=$(printf '%s\n' ${times[$name]} | median)
    kb[$name]=$(printf '%s\n' ${sizes[$name]} | median)
    c[$name]=$(printf '%s\n' ${cpus[$name]} | median)
    printf '%-10s median %6.2f s (CPU %6.2f s), peak RSS %8d KB over %d runs\n' "$name" "${t[$name]}" "${c[$name]}" \
        "${kb[$name]}" "$runs"
done
echo "ratios of the medians, wall time (CPU time in brackets):"
ratio() {
    awk -v a="${t[$2]}" -v b="${t[$3]}" -v ca="${c[$2]}" -v cb="${c[$3]}" -v what="$1" -v target="$4" \
        'BEGIN { printf "%-32s %.2f (%.2f), target at most %s\n", what, a / b, ca / cb, target }'
}
ratio "load / sort:" load sort 0.5
awk -v kb="${kb[load]}" -v bytes="$size" 'BEGIN { printf "%-32s %.2f, target at most 1.2\n", "load peak RSS / file size:", kb * 1024 / bytes }'
ratio "sorted load / load:" sorted load 1.3
ratio "4M load / load:" 4M load 4.5
ratio "-i / sort | join:" -i sort-join 0.5
ratio "-o / sort:" -o sort 0.5
ratio "-a / sort:" -a sort 1.0
ratio "-c md5 names / random names:" -c-md5 -c-random 1.3
