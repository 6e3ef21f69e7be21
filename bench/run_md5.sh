#!/usr/bin/env bash
# MD5 throughput on 1 MiB buffers: tarnsift's md5 against OpenSSL's single-core
# MD5 on the same machine. OpenSSL is only the yardstick; tarnsift never links it.
# Prints the median of RUNS warm runs of each, and their ratio; then the raw
# speed of every MD5 kernel this CPU runs (bench/md5_kernels_bench.cpp).
# Usage: bench/run_md5.sh [runs] [seconds per run]   (defaults 5 and 3)
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
seconds=${2:-3}
build=build-bench

cmake -B "$build" -S . -DCMAKE_BUILD_TYPE=Release -DTARNSIFT_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target md5_bench md5_kernels_bench >/dev/null

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# openssl speed prints thousands of bytes per second, e.g. "md5  735756.67k".
# The two alternate run by run, so a busy spell on the machine hits both alike.
"$build/bench/md5_bench" 1 >/dev/null  # warm-up, not counted
ours=()
theirs=()
for ((i = 1; i <= runs; i++)); do
    line=$("$build/bench/md5_bench" "$seconds")
    ours+=("$(sed -E 's/.*: ([0-9.]+) MB\/s.*/\1/' <<<"$line")")
    k=$(openssl speed -seconds "$seconds" -evp md5 -bytes 1048576 2>/dev/null | awk '$1 == "md5" { sub(/k$/, "", $2); print $2 }')
    theirs+=("$(awk -v k="$k" 'BEGIN { printf "%.1f", k / 1000 }')")
    echo "run $i: tarnsift ${ours[-1]} MB/s, openssl ${theirs[-1]} MB/s"
done

ours_median=$(printf '%s\n' "${ours[@]}" | median)
theirs_median=$(printf '%s\n' "${theirs[@]}" | median)
echo "tarnsift md5, 1 MiB buffers: median $ours_median MB/s over $runs runs"
echo "openssl md5,  1 MiB buffers: median $theirs_median MB/s over $runs runs"
awk -v a="$ours_median" -v b="$theirs_median" 'BEGIN { printf "ratio tarnsift/openssl: %.3f (target at least 0.95)\n", a / b }'

# The kernels over many messages at once, one thread, data in memory.
"$build/bench/md5_kernels_bench" "$seconds"
