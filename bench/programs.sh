#!/usr/bin/env bash
# Whole-program timings of slicesdf and trisdf: wall time, peak resident memory and the seconds of
# every verbose stage line, as medians over repeated runs on one thread and on every processor.
#
#   bench/programs.sh [slicesdf] [trisdf] [--quick] [--long] [--reps N] [--only GLOB] [--commit REV]
#                     [--against REV]
#
#   slicesdf, trisdf  run only the jobs of these programs (default: both)
#   --quick           only the 256^3 stacks and depth 8
#   --long            also run the banded path at depth 9 and with radius 64 on one thread (minutes per run, so left
#                     out by default to keep the whole run near 20 minutes on 15 processors)
#   --reps N          runs per job and thread count (default 5)
#   --only GLOB       only the jobs whose names match GLOB (e.g. '*-d9-band3'; names as in the table)
#   --commit REV      measure the programs of a commit (exported with git archive and built beside
#                     the inputs) instead of the working tree, which other work may be changing
#   --against REV     also measure the programs of commit REV, each run right after the same run of
#                     the measured tree, so both sit side by side in one run; its rows are named
#                     <job>@<12-digit sha>, and a last table gives the ratios of the medians
#
# Jobs (all with --verbose and without --out, so no grid file is written and the figures hold
# reading, distances and the conversion to floats but no output):
#   slicesdf on PNG stacks of a ball and of a blobby region at 256^3 and 512^3, target 255 0 0,
#   each also with --spacing 1 1 3 (jobs named <job>-s113, beside the isotropic ones);
#   trisdf on data/bunny.ply (3674 triangles) and on it subdivided 4 times (940544 triangles),
#   at depths 8 and 9, exact (--radius -1) and banded (--radius 3), each also with --signed (jobs
#   named <job>-signed, beside the unsigned ones, so the cost of the sign shows side by side), and
#   banded with --fill nearest and --fill none (jobs <job>-band3-nearest and -band3-none, run on
#   one thread at depth 9 too, since neither takes minutes there); at depth 9 on the subdivided
#   bunny, exact and banded also with --triangles (jobs <job>-triangles, beside the plain ones; the
#   int32 .npy of 512^3 voxels is written to the input cache, the only output of these jobs);
#   trisdf on a 4 x 1 x 1 box of 147456 triangles (box4), exact and banded, once in the depth-9
#   cube with --scale 1 (the box's long side spans the cube) and once with --voxel at that cube's
#   voxel size, 4/512 (jobs trisdf-box4-d9-* and trisdf-box4-voxel-*, side by side with --only
#   'trisdf-box4-*'), so the cost of the box grid against its enclosing cube shows.
#   trisdf on data/bunny.ply at depth 7 with --radius 64 (trisdf-bunny-d7-band64), a band that covers
#   almost the whole grid, so the band search's cost far from the surface shows.
# Runs are interleaved: every repetition goes once through all jobs, each on one thread and on
# all of them, so slow phases of a shared machine spread over all jobs instead of one.
#
# Environment: QUOR_BENCH_BUILD (build folder, default <repo>/build-bench), QUOR_BENCH_DIR (input
# cache and result files, default <build folder>/bench-inputs). Inputs are made once and reused.
# A run that fails (for example killed for lack of memory) is reported and left out of the
# medians; the others go on, and the script then ends with status 1.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=common.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/common.sh"
bench_setup "${BASH_SOURCE[0]}"

want_slicesdf=0
want_trisdf=0
quick=0
long=0
reps=5
commit=
against=
only='*'
# The options of this script alone; --reps, --commit and --help are taken by shared_option.
own_option()
{
    case $1 in
        slicesdf) want_slicesdf=1 ;;
        trisdf) want_trisdf=1 ;;
        --quick) quick=1 ;;
        --long) long=1 ;;
        --only)
            (($# >= 2)) || die "--only needs a pattern of job names"
            only=$2
            option_words=2
            ;;
        --against)
            (($# >= 2)) || die "--against needs a revision"
            against=$2
            option_words=2
            ;;
        *) return 1 ;;
    esac
}
parse_options own_option "$@"
if ((!want_slicesdf && !want_trisdf)); then
    want_slicesdf=1
    want_trisdf=1
fi
note_few_reps

# --- tools ---------------------------------------------------------------------------------------
if [[ ! -x /usr/bin/time ]]; then
    echo "== installing the Debian package 'time' (for /usr/bin/time)"
    as_root apt-get install -y time >/dev/null || die "could not install the package 'time'"
fi
require_tools cmake ninja awk nproc

# --- build ---------------------------------------------------------------------------------------
if [[ -n $commit ]]; then
    build_commit "$commit" || die "the build of $commit failed"
else
    program_build=$build
    build_in "$repo" "$build" slicesdf trisdf || die "the build failed (see above)"
    describe_working_tree
fi
bin=$program_build/bin
# The measured tree first, then the commit to compare against, if any: (bin folder, row suffix).
builds=("$bin" "")
if [[ -n $against ]]; then
    measured_first=$measured_tree
    build_commit "$against" || die "the build of $against failed"
    builds+=("$program_build/bin" "@$sha")
    measured_tree="$measured_first, against commit $sha"
fi
# The input generator always comes from the checkout (older commits do not have it).
if ! build_in "$repo" "$build" make_bench_inputs; then
    [[ -x $build/bin/make_bench_inputs ]] || die "could not build make_bench_inputs (see above)"
    echo "programs.sh: warning: make_bench_inputs did not build; using the one already in $build/bin" >&2
fi

# --- inputs --------------------------------------------------------------------------------------
inputs=()
if ((want_slicesdf)); then
    inputs+=(ball256 blob256)
    ((quick)) || inputs+=(ball512 blob512)
fi
if ((want_trisdf)); then
    inputs+=(bunny4 box4)
fi
echo "== inputs in $cache"
"$build/bin/make_bench_inputs" "$cache" "$repo/data/bunny.ply" "${inputs[@]}" || die "could not make the inputs"

# --- jobs ----------------------------------------------------------------------------------------
# One job per line: name, voxel count, program, arguments.
jobs=()
add_job()
{
    local name=${1%% *}
    # shellcheck disable=SC2053 # $only is a pattern
    if [[ $name == $only ]]; then
        jobs+=("$*")
    fi
}
if ((want_slicesdf)); then
    sides=(256)
    ((quick)) || sides+=(512)
    for n in "${sides[@]}"; do
        for shape in ball blob; do
            add_job "slicesdf-$shape$n $((n * n * n)) slicesdf --in $cache/$shape$n.txt --id 255 0 0 --verbose"
            add_job "slicesdf-$shape$n-s113 $((n * n * n)) slicesdf --in $cache/$shape$n.txt --id 255 0 0 --spacing 1 1 3 --verbose"
        done
    done
fi
long_jobs=()
if ((want_trisdf)); then
    depths=(8)
    ((quick)) || depths+=(9)
    for mesh in bunny bunny4; do
        ply=$cache/bunny4.ply
        if [[ $mesh == bunny ]]; then
            ply=$repo/data/bunny.ply
        fi
        for d in "${depths[@]}"; do
            side=$((1 << d))
            for sign in "" -signed; do
                flag=${sign:+--signed}
                add_job "trisdf-$mesh-d$d-exact$sign $((side * side * side)) trisdf --in $ply --depth $d --radius -1 $flag --verbose"
                add_job "trisdf-$mesh-d$d-band3$sign $((side * side * side)) trisdf --in $ply --depth $d --radius 3 $flag --verbose"
                if ((d == 9)); then
                    long_jobs+=("trisdf-$mesh-d$d-band3$sign")
                fi
            done
            # The cost of naming each voxel's triangle, beside the plain runs.
            if [[ $mesh == bunny4 && $d == 9 ]]; then
                add_job "trisdf-$mesh-d$d-exact-triangles $((side * side * side)) trisdf --in $ply --depth $d --radius -1 --triangles $cache/triangles.npy --verbose"
                add_job "trisdf-$mesh-d$d-band3-triangles $((side * side * side)) trisdf --in $ply --depth $d --radius 3 --triangles $cache/triangles.npy --verbose"
                long_jobs+=("trisdf-$mesh-d$d-band3-triangles")
            fi
            # The fills beyond the band other than the sweeps, beside band3.
            for fill in nearest none; do
                add_job "trisdf-$mesh-d$d-band3-$fill $((side * side * side)) trisdf --in $ply --depth $d --radius 3 --fill $fill --verbose"
            done
        done
    done
    if ((!quick)); then
        # The box grid against its enclosing cube, at the cube's voxel size.
        box=$cache/box4.ply
        box_voxels=$((518 * 134 * 134))
        add_job "trisdf-box4-d9-exact $((512 * 512 * 512)) trisdf --in $box --depth 9 --scale 1 --radius -1 --verbose"
        add_job "trisdf-box4-voxel-exact $box_voxels trisdf --in $box --voxel 0.0078125 --radius -1 --verbose"
        add_job "trisdf-box4-d9-band3 $((512 * 512 * 512)) trisdf --in $box --depth 9 --scale 1 --radius 3 --verbose"
        add_job "trisdf-box4-voxel-band3 $box_voxels trisdf --in $box --voxel 0.0078125 --radius 3 --verbose"
        long_jobs+=(trisdf-box4-d9-band3)
        # A wide band: at depth 7 a box of radius 64 reaches across most of the grid from every voxel.
        add_job "trisdf-bunny-d7-band64 $((128 * 128 * 128)) trisdf --in $repo/data/bunny.ply --depth 7 --radius 64 --verbose"
        long_jobs+=(trisdf-bunny-d7-band64)
    fi
fi

((${#jobs[@]})) || die "no job matches '$only'"
set_thread_counts

# Whether job $1 runs on $2 threads: the banded depth-9 runs on one thread only with --long.
runs_on()
{
    local job=$1 threads=$2 j
    ((threads == 1 && !long)) || return 0
    for j in "${long_jobs[@]}"; do
        [[ $j == "$job" ]] && return 1
    done
    return 0
}

total=0
for line in "${jobs[@]}"; do
    read -r name _ <<<"$line"
    for t in "${thread_counts[@]}"; do
        runs_on "$name" "$t" && total=$((total + reps * ${#builds[@]} / 2))
    done
done
mkdir -p "$cache"
stamp=$(date +%Y%m%d-%H%M%S)
raw=$cache/programs-$stamp.tsv
make_scratch
load_at_start=$(load_average)
echo "== measuring the $measured_tree ($bin); $all processors, load average $load_at_start"
echo "== $total runs: ${#jobs[@]} jobs x threads {${thread_counts[*]}} x $reps, interleaved; raw figures in $raw"
((long || ${#long_jobs[@]} == 0)) || echo "   (left out: ${long_jobs[*]} on 1 thread; add --long)"
printf 'rep\tjob\tthreads\tvoxels\tstatus\twall_s\trss_kb\tstages\n' >"$raw"

# --- runs ----------------------------------------------------------------------------------------
failures=0
done_runs=0
for ((rep = 1; rep <= reps; rep++)); do
    # Alternate the thread order between repetitions so neither count always runs first.
    order=("${thread_counts[@]}")
    if ((rep % 2 == 0 && ${#order[@]} == 2)); then
        order=("${order[1]}" "${order[0]}")
    fi
    # And which build runs first, when there are two.
    build_order=(0)
    if ((${#builds[@]} == 4)); then
        build_order=(0 2)
        ((rep % 2 == 0)) && build_order=(2 0)
    fi
    for line in "${jobs[@]}"; do
        read -r name voxels program args <<<"$line"
        for t in "${order[@]}"; do
            runs_on "$name" "$t" || continue
            for b in "${build_order[@]}"; do
                run_bin=${builds[b]}
                run_name=$name${builds[b + 1]}
                done_runs=$((done_runs + 1))
                printf '   [%d/%d] rep %d %-40s %2d threads ... ' "$done_runs" "$total" "$rep" "$run_name" "$t"
                status=0
                # shellcheck disable=SC2086 # the arguments are words without spaces
                /usr/bin/time -f '%e %M' -o "$scratch/time" "$run_bin/$program" $args --threads "$t" \
                    >"$scratch/out" 2>"$scratch/err" || status=$?
                measured=$(tail -n 1 "$scratch/time" 2>/dev/null || true)
                read -r wall rss <<<"$measured"
                if ((status != 0)) || ! [[ $wall =~ ^[0-9.]+$ && $rss =~ ^[0-9]+$ ]]; then
                    failures=$((failures + 1))
                    why="exit status $status"
                    if grep -q 'terminated by signal 9' "$scratch/time"; then
                        why="killed by signal 9 (most likely out of memory)"
                    elif grep -qi 'cannot allocate\|bad_alloc\|out of memory' "$scratch/err"; then
                        why="$why (out of memory)"
                    fi
                    echo "FAILED: $why"
                    show_error_tail "$scratch/err"
                    printf '%d\t%s\t%d\t%s\tfailed\t-\t-\t%s\n' "$rep" "$run_name" "$t" "$voxels" "$why" >>"$raw"
                    continue
                fi
                # Stage lines: "<label>: <seconds>" with an optional "(s)" after the number.
                # ("Uncertain sign: <count>" of the signed runs has that shape too, but is no time.)
                grep -v '^Uncertain sign: ' "$scratch/out" >"$scratch/timings" || true
                stages=$(stage_figures "$scratch/timings")
                echo "$wall s, $((rss / 1024)) MiB"
                printf '%d\t%s\t%d\t%s\tok\t%s\t%s\t%s\n' "$rep" "$run_name" "$t" "$voxels" "$wall" "$rss" "$stages" >>"$raw"
            done
        done
    done
done

# --- medians -------------------------------------------------------------------------------------
echo
load_at_end=$(load_average)
echo "Medians of $reps runs per row (n: runs that succeeded), $measured_tree, no --out (nothing written)."
echo "Load average: $load_at_start at the start, $load_at_end at the end, on $all processors."
echo "Stage columns are the verbose lines, in s:"
echo "  read = Read grid, mask = Got mask, init = Initial propagation, rest = Remaining propagation,"
echo "  raster = Rasterized, marked = Marked geometry voxels, keys = Set keys,"
echo "  near = Computed initial distances, sweep = Propagated distances, inside = Classified inside voxels"
echo
awk -F'\t' "$median_awk"'
    BEGIN {
        split("Read grid|Got mask|Initial propagation|Remaining propagation|Rasterized|Marked geometry voxels|Set keys|Computed initial distances|Propagated distances|Classified inside voxels", label, "|")
        split("read|mask|init|rest|raster|marked|keys|near|sweep|inside", short, "|")
        nlabels = 10
        for (i = 1; i <= nlabels; i++) column[label[i]] = i
    }
    NR == 1 { next }
    {
        key = $2 SUBSEP $3
        if (!(key in seen)) { seen[key] = 1; order[++nkeys] = key; vox[key] = $4 }
        if ($5 != "ok") { failed[key]++; next }
        ok[key]++
        wall[key] = wall[key] " " $6
        rss[key] = rss[key] " " $7
        n = split($8, parts, ";")
        for (i = 1; i <= n; i++) {
            eq = index(parts[i], "=")
            name = substr(parts[i], 1, eq - 1)
            if (!(name in column)) { column[name] = ++nlabels; label[nlabels] = name; short[nlabels] = name }
            c = column[name]
            used[c] = 1
            stage[key, c] = stage[key, c] " " substr(parts[i], eq + 1)
        }
    }
    END {
        printf "%-40s %4s %3s %8s %8s %8s %8s", "job", "thr", "n", "wall s", "ns/vox", "RSS MiB", "B/vox"
        for (c = 1; c <= nlabels; c++) if (used[c]) printf " %7s", short[c]
        printf "\n"
        for (k = 1; k <= nkeys; k++) {
            key = order[k]
            split(key, id, SUBSEP)
            runs = ok[key] + 0
            note = failed[key] ? sprintf("  (%d failed)", failed[key]) : ""
            if (runs == 0) { printf "%-40s %4s %3d  all runs failed\n", id[1], id[2], 0; continue }
            w = median(wall[key]); m = median(rss[key])
            printf "%-40s %4s %3d %8.2f %8.2f %8.0f %8.1f", id[1], id[2], runs, w, w / vox[key] * 1e9, m / 1024, m * 1024 / vox[key]
            for (c = 1; c <= nlabels; c++) {
                if (!used[c]) continue
                s = median(stage[key, c])
                if (s == "-") printf " %7s", "-"; else printf " %7.3f", s
            }
            printf "%s\n", note
        }
        if (against == "") exit
        # Ratios of the medians, the commit compared against over the measured tree: above 1,
        # the measured tree is faster.
        printf "\nRatios %s / measured tree (above 1: the measured tree is faster)\n", against
        printf "%-40s %4s %8s", "job", "thr", "wall"
        for (c = 1; c <= nlabels; c++) if (used[c]) printf " %7s", short[c]
        printf "\n"
        for (k = 1; k <= nkeys; k++) {
            key = order[k]
            split(key, id, SUBSEP)
            if (index(id[1], "@")) continue
            other = id[1] against SUBSEP id[2]
            if (!ok[key] || !ok[other]) continue
            printf "%-40s %4s %8.2f", id[1], id[2], median(wall[other]) / median(wall[key])
            for (c = 1; c <= nlabels; c++) {
                if (!used[c]) continue
                a = median(stage[other, c]); m = median(stage[key, c])
                if (a == "-" || m == "-" || m + 0 == 0) printf " %7s", "-"; else printf " %7.2f", a / m
            }
            printf "\n"
        }
    }' against="${builds[3]:-}" "$raw"

fail_if_runs_failed "$failures" "$raw"
