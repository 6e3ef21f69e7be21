#!/usr/bin/env bash
# Cataloguing and checking trees against general hash tools on the same machine:
# tarnsift -c and -v against find | xargs md5sum (one and all cores) and
# hashdeep (-c md5 -r, and -m for -v), and one 1 GiB file against openssl md5.
# Data comes from the seeded bench/make_tree.py, made once in build-bench/data.
# The tools alternate in order run by run; medians of RUNS runs and the
# ratio tarnsift / peer of the same run are printed. With "cold" as the second
# argument (root only) the page cache is dropped before every timed run.
# Usage: bench/run_walk.sh [runs] [warm|cold]   (defaults 5 and warm)
set -euo pipefail
cd "$(dirname "$0")/.."
# Every file is read: the digest cache would spare the repeated runs their reading.
export TARNSIFT_CACHE=off

runs=${1:-5}
cache=${2:-warm}
build=build-bench
cores=$(nproc)

for tool in hashdeep md5sum openssl; do
    if ! command -v "$tool" >/dev/null; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq hashdeep coreutils openssl >/dev/null
        break
    fi
done

# The figures are those of a build that reads through io_uring.
if ! dpkg -s liburing-dev >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq liburing-dev >/dev/null
fi
cmake -B "$build" -S . -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target tarnsift >/dev/null
tarnsift=$PWD/$build/tarnsift
data=$PWD/$build/data
work=$PWD/$build/work
mkdir -p "$data" "$work"
for kind in big small one; do
    python3 bench/make_tree.py "$kind" "$data/$kind"
done
cd "$work"
"$tarnsift" -c "$data/small" -d known >/dev/null 2>&1
hashdeep -c md5 -r "$data/small" >known.hashdeep 2>/dev/null

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Seconds taken by the command, output thrown away.
seconds() {
    if [ "$cache" = cold ]; then
        sync
        echo 3 >/proc/sys/vm/drop_caches
    fi
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}

declare -A times
declare -A batch=([big]="-n 8" [small]="")
# Cold runs time both trees: the large files, bound by how fast the disk
# streams, and the 60,000 small ones, bound by how many reads wait at once.
cases=(big small)
# measure CASE NAME COMMAND...: one timed run, kept under CASE/NAME.
measure() {
    local key="$1/$2"
    shift 2
    times[$key]+="$(seconds "$@") "
}

# One timed run of every tool on every case; the order of the tools is
# reversed every other round.
one_round() {
    local round=$1
    local -a order=(tarnsift tarnsift1 md5sum md5sum-P hashdeep openssl)
    if ((round % 2 == 0)); then order=(openssl hashdeep md5sum-P md5sum tarnsift1 tarnsift); fi
    for case in "${cases[@]}"; do
        for tool in "${order[@]}"; do
            case $tool in
            tarnsift) measure "$case" "$tool" "$tarnsift" -c "$data/$case" -d run ;;
            tarnsift1) measure "$case" "$tool" env TARNSIFT_THREADS=1 "$tarnsift" -c "$data/$case" -d run ;;
            md5sum) measure "$case" "$tool" sh -c "find '$data/$case' -type f -print0 | xargs -0 md5sum" ;;
            # 300 files would fit one command line: 8 per md5sum lets the cores share them.
            md5sum-P) measure "$case" "$tool" sh -c "find '$data/$case' -type f -print0 | xargs -0 -P$cores ${batch[$case]} md5sum" ;;
            hashdeep) measure "$case" "$tool" hashdeep -c md5 -r -j"$cores" "$data/$case" ;;
            esac
        done
    done
    if [ "$cache" = cold ]; then return; fi
    for tool in "${order[@]}"; do
        case $tool in
        tarnsift) measure verify "$tool" "$tarnsift" -v "$data/small" -d known ;;
        tarnsift1) measure verify "$tool" env TARNSIFT_THREADS=1 "$tarnsift" -v "$data/small" -d known ;;
        hashdeep) measure verify "$tool" hashdeep -m -k known.hashdeep -r -j"$cores" "$data/small" ;;
        esac
    done
    for tool in "${order[@]}"; do
        case $tool in
        tarnsift) measure one "$tool" "$tarnsift" -c "$data/one" -d run ;;
        openssl) measure one "$tool" openssl md5 "$data/one/one" ;;
        esac
    done
}

# One round unmeasured first, so every tool meets a warm cache alike.
if [ "$cache" = warm ]; then
    one_round 1
    times=()
fi
for ((i = 1; i <= runs; i++)); do
    one_round "$i"
    echo "round $i done" >&2
done

report() {
    local case=$1
    shift
    local ours
    ours=$(tr ' ' '\n' <<<"${times[$case/tarnsift]}" | grep . | median)
    printf '%-7s tarnsift %8.3f s' "$case" "$ours"
    for peer in "$@"; do
        local theirs
        theirs=$(tr ' ' '\n' <<<"${times[$case/$peer]}" | grep . | median)
        printf ' | %s %.3f s (ratio %.2f)' "$peer" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
    done
    echo
}
echo "medians of $runs runs, $cache page cache, $cores cores (the machine may be shared: compare ratios, not seconds)"
report big tarnsift1 md5sum md5sum-P hashdeep
report small tarnsift1 md5sum md5sum-P hashdeep
if [ "$cache" = warm ]; then
    report verify tarnsift1 hashdeep
    report one openssl
fi
