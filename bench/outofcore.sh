#!/usr/bin/env bash
# slicesdf under a memory budget against the usual in-memory run, side by side: wall time and peak
# resident memory (/usr/bin/time's maximum resident set size), medians over interleaved runs (each
# repetition runs both, in-memory first), and whether the two outputs hold the same bytes.
#
#   bench/outofcore.sh [--reps N] [--memory GIB] [--size NX NY NZ] [--out-ext EXT] [--keep]
#
#   --reps N        runs of each (default 3)
#   --memory GIB    the budget of the out-of-core runs (default 2)
#   --size          the stack (default 1024 1024 2048: an 8 GiB float32 result, a 12 GiB in-memory peak)
#   --out-ext EXT   the output's extension (default grid; nii.gz and vdb are not raw)
#   --keep          keep the stack afterwards (default: removed, the outputs always are)
#
# Environment: QUOR_BENCH_BUILD (build folder with bin/slicesdf, default <repo>/build),
# QUOR_OOC_DIR (the stack and outputs, default /tmp/quor-ooc-bench; never inside the repository).
# The stack is made by bench/make_outofcore_stack.py and reused when its list exists. The script
# checks the free space of the folder first: the in-memory output, the out-of-core one with its
# scratch file, and the stack.
set -euo pipefail

repo=$(cd "$(dirname -- "$0")/.." && pwd)
build=${QUOR_BENCH_BUILD:-$repo/build}
dir=${QUOR_OOC_DIR:-/tmp/quor-ooc-bench}
reps=3 memory=2 nx=1024 ny=1024 nz=2048 ext=grid keep=0
while [ $# -gt 0 ]; do
    case $1 in
    --reps) reps=$2; shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    --size) nx=$2 ny=$3 nz=$4; shift 4 ;;
    --out-ext) ext=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "outofcore.sh: unknown option $1" >&2; exit 1 ;;
    esac
done
slicesdf=$build/bin/slicesdf
[ -x "$slicesdf" ] || { echo "outofcore.sh: no $slicesdf (build first)" >&2; exit 1; }
case $(realpath -m -- "$dir")/ in "$repo"/*) echo "outofcore.sh: $dir is inside the repository" >&2; exit 1 ;; esac

voxels=$((nx * ny * nz))
need_kib=$(((voxels * 4 * 2 + voxels + voxels / 4) / 1024))
mkdir -p "$dir"
free_kib=$(df -Pk "$dir" | awk 'NR == 2 { print $4 }')
[ "$free_kib" -gt "$need_kib" ] || {
    echo "outofcore.sh: $dir has $((free_kib / 1048576)) GiB free, the runs need about $((need_kib / 1048576)) GiB" >&2
    exit 1
}
cleanup()
{
    rm -f "$dir"/mem."$ext" "$dir"/ooc."$ext" "$dir"/*.partial-*
    [ "$keep" = 1 ] || rm -rf "$dir"
}
trap cleanup EXIT
[ -f "$dir/stack.txt" ] || /usr/bin/python3 "$repo/bench/make_outofcore_stack.py" "$dir" "$nx" "$ny" "$nz"

median()
{
    sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Runs slicesdf with the given extra options into $1; appends "seconds kib" to $2.
run()
{
    local out=$1 record=$2
    shift 2
    /usr/bin/time -f '%e %M' -o "$dir/time.txt" "$slicesdf" --in "$dir/stack.txt" --id 255 0 0 --out "$out" "$@" \
        >"$dir/run.log" 2>&1 || { cat "$dir/run.log" >&2; exit 1; }
    cat "$dir/time.txt" >>"$record"
}

: >"$dir/mem.txt"
: >"$dir/ooc.txt"
same=unchecked
echo "slicesdf ${nx} x ${ny} x ${nz}, --memory $memory, .$ext output, $reps runs each, $(nproc) processors; load: $(cut -d' ' -f1-3 /proc/loadavg)"
for ((r = 1; r <= reps; r++)); do
    run "$dir/mem.$ext" "$dir/mem.txt"
    [ "$r" = 1 ] || rm -f "$dir/mem.$ext"
    run "$dir/ooc.$ext" "$dir/ooc.txt" --memory "$memory"
    if [ "$r" = 1 ]; then
        cmp -s "$dir/mem.$ext" "$dir/ooc.$ext" && same=yes || same=NO
        rm -f "$dir/mem.$ext"
    fi
    rm -f "$dir/ooc.$ext"
    echo "run $r: in memory $(tail -1 "$dir/mem.txt" | awk '{ printf "%s s, %.2f GiB", $1, $2 / 1048576 }');" \
        "out of core $(tail -1 "$dir/ooc.txt" | awk '{ printf "%s s, %.2f GiB", $1, $2 / 1048576 }')"
done
mem_s=$(awk '{ print $1 }' "$dir/mem.txt" | median)
ooc_s=$(awk '{ print $1 }' "$dir/ooc.txt" | median)
mem_m=$(awk '{ print $2 / 1048576 }' "$dir/mem.txt" | median)
ooc_m=$(awk '{ print $2 / 1048576 }' "$dir/ooc.txt" | median)
echo "| run | median wall (s) | median peak RSS (GiB) |"
echo "|---|---:|---:|"
echo "| in memory | $mem_s | $(printf %.2f "$mem_m") |"
echo "| --memory $memory | $ooc_s | $(printf %.2f "$ooc_m") |"
echo "time ratio (out of core / in memory): $(awk -v a="$ooc_s" -v b="$mem_s" 'BEGIN { printf "%.2f", a / b }');" \
    "same bytes: $same; load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
