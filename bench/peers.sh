#!/usr/bin/env bash
# Side-by-side timings of slicesdf and trisdf against well-known libraries on the same inputs and
# the same machine, in one interleaved run, reported as medians and ratios.
#
#   bench/peers.sh [--quick] [--reps N] [--commit REV]
#
#   --quick       the 256^3 ball and depth 8 only (default: the 512^3 ball and depth 9)
#   --reps N      runs per job and thread count (default 5). On one thread, jobs whose first 3
#                 runs have a median above 30 s stop after 3 runs; the table says so.
#   --commit REV  measure the programs of a commit (exported with git archive and built beside
#                 the inputs, as bench/programs.sh does) instead of the working tree
#
# Jobs, each on one thread and on every processor unless said otherwise:
#   ball   the PNG stack of a ball (bench/make_bench_inputs), target 255 0 0:
#          slicesdf --verbose, against ITK's SignedMaurerDistanceMapImageFilter (plain distances,
#          image spacing, inside negative; bench/peers/itk_signed_maurer.cpp) and, on one thread
#          only, scipy.ndimage.distance_transform_edt (bench/peers/scipy_edt.py), both on the
#          same region as a raw byte mask (bench/peers/make_mask.py).
#   mesh   data/bunny.ply subdivided 4 times (940,544 triangles): trisdf --radius -1 and
#          --radius 3 at the same depth and the default --scale, against OpenVDB's
#          meshToLevelSet and meshToUnsignedDistanceField with a band of 3 voxels on the same
#          placement and voxel size (bench/peers/vdb_mesh.cpp); --radius 3 also with --fill nearest
#          and --fill none beside the unsigned field (none: a narrow band, as OpenVDB's).
# What is compared: the peers time their transform call only. For slicesdf, "mask+EDT+signs" is
# the wall time less its "Read grid" line (so it holds the boundary mask, the transform, the
# signs, and process start and exit); "wall" is the whole run, PNG decoding included. For
# trisdf, "stages" is the sum of its verbose stage lines (rasterizing and distances; not the PLY
# reading nor the conversion to floats). Our programs run without --out, so nothing is written.
#
# Runs are interleaved: each repetition goes through every job once, a peer's run next to ours,
# in reversed order on every other repetition, so slow phases of a shared machine spread over
# all jobs.
#
# Needs the Debian packages python3-scipy, python3-pil, libinsighttoolkit5-dev, libopenvdb-dev
# and time; installs those that are missing with apt-get (after one apt-get update). The peer
# programs are a CMake project of their own (bench/peers/), built in <build folder>/peers and
# never part of the main build.
#
# Environment: QUOR_BENCH_BUILD (build folder, default <repo>/build-bench, shared with
# bench/programs.sh), QUOR_BENCH_DIR (inputs and results, default <build folder>/bench-inputs).
# A failed run is reported and left out of the medians; the script then ends with status 1.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/common.sh"
bench_setup "${BASH_SOURCE[0]}"
peers_build=$build/peers
# Debian's packages install their modules for Debian's own interpreter, which a python3 earlier
# on PATH (pyenv, a virtual environment) would not see.
python=/usr/bin/python3

quick=0
reps=5
commit=
# The options of this script alone; --reps, --commit and --help are taken by shared_option.
own_option()
{
    case $1 in
        --quick) quick=1 ;;
        *) return 1 ;;
    esac
}
parse_options own_option "$@"
note_few_reps

# --- packages ------------------------------------------------------------------------------------
packages=(python3-scipy python3-pil libinsighttoolkit5-dev libopenvdb-dev time)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
    echo "== installing ${missing[*]}"
    as_root apt-get update >/dev/null || die "apt-get update failed"
    DEBIAN_FRONTEND=noninteractive as_root apt-get install -y "${missing[@]}" >/dev/null ||
        die "could not install ${missing[*]}"
fi
require_tools cmake ninja awk nproc "$python"

# --- build ---------------------------------------------------------------------------------------
build_in "$repo" "$build" slicesdf trisdf make_bench_inputs || die "the build failed (see above)"
build_in "$repo/bench/peers" "$peers_build" || die "the build of the peer programs failed (see above)"
bin=$build/bin
inputs_bin=$build/bin
if [[ -n $commit ]]; then
    build_commit "$commit" || die "the build of $commit failed (see above)"
    bin=$program_build/bin
else
    describe_working_tree
fi

# --- inputs --------------------------------------------------------------------------------------
side=512
depth=9
if ((quick)); then
    side=256
    depth=8
fi
ball=ball$side
echo "== inputs in $cache"
"$inputs_bin/make_bench_inputs" "$cache" "$repo/data/bunny.ply" "$ball" bunny4 || die "could not make the inputs"
mask=$cache/$ball.raw
if [[ ! -f $mask ]]; then
    echo "== writing the region of $ball as a byte mask"
    "$python" "$repo/bench/peers/make_mask.py" "$cache/$ball.txt" 255 0 0 "$mask" >/dev/null ||
        die "could not write $mask"
fi
(($(stat -c %s "$mask") == side * side * side)) || die "$mask is not $side^3 bytes; remove it and run again"
ply=$cache/bunny4.ply

# --- jobs ----------------------------------------------------------------------------------------
set_thread_counts

# One job per line: name, threads, kind (peer, slicesdf, trisdf), command. Peers come right
# before the runs of ours they are compared with.
jobs=()
for t in "${thread_counts[@]}"; do
    jobs+=("itk-maurer $t peer $peers_build/itk_signed_maurer $mask $side $side $side $t")
    jobs+=("slicesdf $t slicesdf $bin/slicesdf --in $cache/$ball.txt --id 255 0 0 --verbose --threads $t")
    ((t == 1)) && jobs+=("scipy-edt 1 peer $python $repo/bench/peers/scipy_edt.py $mask $side $side $side")
done
for t in "${thread_counts[@]}"; do
    for mode in levelset unsigned; do
        jobs+=("vdb-$mode $t peer $peers_build/vdb_mesh $ply $mode $depth 2 3 $t")
        if [[ $mode == levelset ]]; then
            jobs+=("trisdf-exact $t trisdf $bin/trisdf --in $ply --depth $depth --radius -1 --verbose --threads $t")
        else
            jobs+=("trisdf-band3 $t trisdf $bin/trisdf --in $ply --depth $depth --radius 3 --verbose --threads $t")
            for fill in nearest none; do
                jobs+=("trisdf-band3-$fill $t trisdf $bin/trisdf --in $ply --depth $depth --radius 3 --fill $fill --verbose --threads $t")
            done
        fi
    done
done

stamp=$(date +%Y%m%d-%H%M%S)
raw=$cache/peers-$stamp.tsv
table=$cache/peers-$stamp.md
make_scratch
load_at_start=$(load_average)
echo "== measuring the $measured_tree against the peers; $all processors, load average $load_at_start"
echo "== ${#jobs[@]} jobs x up to $reps runs, interleaved; raw figures in $raw"
printf 'rep\tjob\tthreads\tstatus\twall_s\trss_kb\tcpu\tmeasure_s\tstages\n' >"$raw"

# Median of the wall times recorded so far for job $1 on $2 threads (0 if none).
median_wall()
{
    awk -F'\t' -v job="$1" -v t="$2" "$median_awk"'
        $2 == job && $3 == t && $4 == "ok" { list = list " " $5 }
        END { m = median(list); print ((m == "-") ? 0 : m) }' "$raw"
}

# --- runs ----------------------------------------------------------------------------------------
failures=0
for ((rep = 1; rep <= reps; rep++)); do
    order=("${jobs[@]}")
    if ((rep % 2 == 0)); then
        order=()
        for ((i = ${#jobs[@]} - 1; i >= 0; i--)); do
            order+=("${jobs[i]}")
        done
    fi
    for line in "${order[@]}"; do
        read -r name t kind command <<<"$line"
        # Long single-thread jobs: 3 runs are enough.
        if ((rep > 3 && t == 1)) && awk -v m="$(median_wall "$name" 1)" 'BEGIN { exit !(m > 30) }'; then
            continue
        fi
        printf '   rep %d %-20s %2d threads ... ' "$rep" "$name" "$t"
        status=0
        start=$EPOCHREALTIME
        # shellcheck disable=SC2086 # the command is words without spaces
        /usr/bin/time -f '%M %P' -o "$scratch/time" $command >"$scratch/out" 2>"$scratch/err" || status=$?
        end=$EPOCHREALTIME
        wall=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
        read -r rss cpu <<<"$(tail -n 1 "$scratch/time" 2>/dev/null || true)"
        stages=$(stage_figures "$scratch/out")
        case $kind in
            peer) measure=$(awk '$1 == "transform:" { print $2 }' "$scratch/out") ;;
            slicesdf)
                measure=$(awk -v w="$wall" '$1 == "Read" && $2 == "grid:" { printf "%.3f", w - $3 }' "$scratch/out")
                ;;
            trisdf)
                measure=$(awk '/\(s\)$/ { v = $NF; sub(/\(s\)$/, "", v); s += v; n++ }
                               END { if (n) printf "%.3f", s }' "$scratch/out")
                ;;
        esac
        if ((status != 0)) || ! [[ $measure =~ ^[0-9.]+$ && $rss =~ ^[0-9]+$ ]]; then
            failures=$((failures + 1))
            echo "FAILED (exit status $status)"
            show_error_tail "$scratch/err"
            printf '%d\t%s\t%d\tfailed\t-\t-\t-\t-\t-\n' "$rep" "$name" "$t" >>"$raw"
            continue
        fi
        printf '%s\t%s\t%s\tok\t%s\t%s\t%s\t%s\t%s\n' "$rep" "$name" "$t" "$wall" "$rss" "$cpu" "$measure" "${stages:--}" >>"$raw"
        echo "${measure} s (wall ${wall} s, $((rss / 1024)) MiB, cpu $cpu)"
    done
done

# --- table ---------------------------------------------------------------------------------------
load_at_end=$(load_average)
# Comparisons: label | peer | peer job | our job | our figure (measure or wall).
comparisons="ball $side^3, signed EDT (ours: mask+EDT+signs)|ITK SignedMaurerDistanceMap|itk-maurer|slicesdf|measure
ball $side^3, signed EDT (ours: wall, PNG reading included)|ITK SignedMaurerDistanceMap|itk-maurer|slicesdf|wall
ball $side^3, EDT (ours: mask+EDT+signs)|scipy distance_transform_edt|scipy-edt|slicesdf|measure
bunny4 depth $depth vs trisdf --radius -1 (stages)|OpenVDB meshToLevelSet, band 3|vdb-levelset|trisdf-exact|measure
bunny4 depth $depth vs trisdf --radius 3 (stages)|OpenVDB meshToLevelSet, band 3|vdb-levelset|trisdf-band3|measure
bunny4 depth $depth vs trisdf --radius -1 (stages)|OpenVDB meshToUnsignedDistanceField, band 3|vdb-unsigned|trisdf-exact|measure
bunny4 depth $depth vs trisdf --radius 3 (stages)|OpenVDB meshToUnsignedDistanceField, band 3|vdb-unsigned|trisdf-band3|measure
bunny4 depth $depth vs trisdf --radius 3 --fill nearest (stages)|OpenVDB meshToUnsignedDistanceField, band 3|vdb-unsigned|trisdf-band3-nearest|measure
bunny4 depth $depth vs trisdf --radius 3 --fill none (stages)|OpenVDB meshToUnsignedDistanceField, band 3|vdb-unsigned|trisdf-band3-none|measure"
{
    echo "Medians in seconds; ratio = peer / ours (above 1: ours is faster). runs: peer / ours."
    echo "$(date +%Y-%m-%d), $measured_tree; load average $load_at_start at the start, $load_at_end at the end."
    echo
    awk -F'\t' -v comparisons="$comparisons" -v threads="${thread_counts[*]}" -v reps="$reps" "$median_awk"'
        NR == 1 { next }
        $4 != "ok" { failed[$2, $3]++; next }
        { key = $2 SUBSEP $3; n[key]++; measure[key] = measure[key] " " $8; wall[key] = wall[key] " " $5 }
        END {
            print "| job | peer | peer median | ours median | ratio | threads | runs |"
            print "|---|---|---:|---:|---:|---:|---|"
            nc = split(comparisons, rows, "\n")
            nt = split(threads, ts, " ")
            for (r = 1; r <= nc; r++) {
                split(rows[r], f, "|")
                for (k = 1; k <= nt; k++) {
                    t = ts[k]; p = f[3] SUBSEP t; o = f[4] SUBSEP t
                    if (!(p in n) && !((f[3], t) in failed)) continue # a peer not run on t threads
                    if (!(p in n) || !(o in n)) {
                        printf "| %s | %s | %s | %s | - | %s | all runs failed |\n", f[1], f[2], (p in n) ? "" : "-", (o in n) ? "" : "-", t
                        continue
                    }
                    pm = median(measure[p])
                    om = (f[5] == "wall") ? median(wall[o]) : median(measure[o])
                    note = sprintf("%d / %d", n[p], n[o])
                    if ((f[3], t) in failed || (f[4], t) in failed) note = note " (some failed)"
                    else if (n[p] < reps || n[o] < reps) note = note " (over 30 s a run: 3 runs)"
                    printf "| %s | %s | %.3f | %.3f | %.2f | %s | %s |\n", f[1], f[2], pm, om, (om > 0 ? pm / om : 0), t, note
                }
            }
        }' "$raw"
} | tee "$table"
echo
echo "Every job (medians): the compared figure, wall time, peak resident memory, processor use"
awk -F'\t' "$median_awk"'
    NR == 1 { next }
    $4 != "ok" { next }
    {
        key = $2 SUBSEP $3
        if (!(key in n)) order[++keys] = key
        n[key]++; m[key] = m[key] " " $8; w[key] = w[key] " " $5; r[key] = r[key] " " $6
        c = $7; sub(/%$/, "", c); cpu[key] = cpu[key] " " c
    }
    END {
        printf "%-20s %4s %3s %9s %9s %8s %6s\n", "job", "thr", "n", "figure s", "wall s", "RSS MiB", "cpu %"
        for (k = 1; k <= keys; k++) {
            split(order[k], id, SUBSEP)
            key = order[k]
            printf "%-20s %4s %3d %9.3f %9.3f %8.0f %6.0f\n", id[1], id[2], n[key], median(m[key]), median(w[key]),
                   median(r[key]) / 1024, median(cpu[key])
        }
    }' "$raw"
echo "(the markdown table is in $table)"

fail_if_runs_failed "$failures" "$raw"
