# shellcheck shell=bash
# Plumbing shared by the benchmark scripts bench/programs.sh and bench/peers.sh, which source this
# file after `set -euo pipefail` and then call bench_setup with their own path. Messages that end
# or warn start with the calling script's name (bench_name).
#
# Variables set here for the calling script: bench_script, bench_name, repo, build, cache
# (bench_setup); reps, commit (parse_options); sha, program_build, measured_tree (build_commit,
# describe_working_tree); all, thread_counts (set_thread_counts); scratch (make_scratch).
# shellcheck disable=SC2034 # those variables are used by the scripts that source this file

# Reports an error, prefixed with the script's name, and ends the script with status 1.
die()
{
    echo "$bench_name: $*" >&2
    exit 1
}

# Sets the script's path and name from $1, the checkout it belongs to (repo), the build folder
# (build: QUOR_BENCH_BUILD, default <repo>/build-bench) and the folder of inputs and results
# (cache: QUOR_BENCH_DIR, default <build>/bench-inputs), the last two made absolute since slice
# lists and job lines hold these paths. Job lines are split on white space, so the paths must
# not hold any.
bench_setup()
{
    bench_script=$1
    bench_name=$(basename -- "$1")
    repo=$(cd "$(dirname -- "$1")/.." && pwd)
    build=${QUOR_BENCH_BUILD:-$repo/build-bench}
    cache=${QUOR_BENCH_DIR:-$build/bench-inputs}
    build=$(realpath -m -- "$build")
    cache=$(realpath -m -- "$cache")
    local path
    for path in "$repo" "$build" "$cache"; do
        [[ $path != *[[:space:]]* ]] || die "paths with white space are not supported: '$path'"
    done
}

# Takes an option both scripts have from the front of the arguments: --reps N (a positive whole
# number, into reps), --commit REV (into commit) or -h/--help (prints the script's header comment
# and exits). Sets option_words to the number of words taken when more than one; returns 1 if $1
# is none of these.
shared_option()
{
    case $1 in
        --reps)
            (($# >= 2)) || die "--reps needs a number"
            [[ $2 =~ ^[1-9][0-9]*$ ]] || die "--reps needs a positive whole number, not '$2'"
            reps=$2
            option_words=2
            ;;
        --commit)
            (($# >= 2)) || die "--commit needs a revision"
            commit=$2
            option_words=2
            ;;
        -h | --help)
            sed -n '2,/^set -euo/p' "$bench_script" | sed '$d; s/^# \{0,1\}//'
            exit 0
            ;;
        *) return 1 ;;
    esac
}

# parse_options HANDLER ARGUMENT...: takes the arguments one option at a time, by shared_option or
# else by the script's own HANDLER, which works as shared_option does; ends the script at an
# argument neither knows.
parse_options()
{
    local handler=$1
    shift
    while (($#)); do
        option_words=1
        shared_option "$@" || "$handler" "$@" || die "unknown argument '$1' (try --help)"
        shift "$option_words"
    done
}

# Notes on standard error when fewer runs are asked for than the medians are meant for.
note_few_reps()
{
    ((reps >= 5)) || echo "$bench_name: note: $reps runs per job, fewer than the 5 the medians are meant for" >&2
}

# Runs a command as root: directly when the script already runs as root, else through sudo.
as_root()
{
    if ((EUID == 0)); then
        "$@"
    else
        sudo "$@"
    fi
}

# Ends the script unless every named tool can be found.
require_tools()
{
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null || die "'$tool' is needed but not installed (see scripts/install-deps.sh)"
    done
}

# configure_release SOURCE FOLDER [CMAKE_OPTION...]: configures FOLDER as a Release build of
# SOURCE unless it is configured already, showing cmake's log only on failure. A folder
# configured before must be a Release build. Returns 1 on failure.
configure_release()
{
    local source=$1 folder=$2 log
    shift 2
    if [[ -f $folder/CMakeCache.txt ]]; then
        grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$folder/CMakeCache.txt" && return 0
        echo "$bench_name: $folder is not a Release build" >&2
        return 1
    fi
    echo "== configuring a Release build of $source in $folder"
    log=$(mktemp)
    if ! cmake -S "$source" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >"$log" 2>&1; then
        tail -n 20 "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

# build_targets FOLDER [TARGET...]: builds the targets (everything if none) in a configured
# FOLDER, showing the build log only on failure. Returns 1 on failure.
build_targets()
{
    local folder=$1 log targets=()
    shift
    if (($#)); then
        targets=(--target "$@")
    fi
    echo "== building ${*:-everything} in $folder"
    log=$(mktemp)
    if ! cmake --build "$folder" "${targets[@]}" >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

# build_in SOURCE FOLDER [TARGET...]: configures (once) a Release folder and builds the targets.
build_in()
{
    configure_release "$1" "$2" && build_targets "$2" "${@:3}"
}

# build_commit REV: exports the tree of commit REV once beside the inputs (<cache>/src-<sha>), so
# that other work in the checkout does not change what is measured, and builds slicesdf and
# trisdf from it in <cache>/build-<sha> with tests and benchmarks off. Sets sha (12 digits),
# program_build and measured_tree. Ends the script if REV is not a commit or cannot be exported;
# returns 1 if the build fails.
build_commit()
{
    local rev=$1 source_tree
    command -v git >/dev/null || die "--commit needs git"
    sha=$(git -C "$repo" rev-parse --verify --quiet "$rev^{commit}") || die "'$rev' is not a commit of $repo"
    sha=${sha:0:12}
    source_tree=$cache/src-$sha
    if [[ ! -d $source_tree ]]; then
        # Into a partial folder first, so that an interrupted export is not taken for a whole one.
        if ! {
            mkdir -p "$cache" && rm -rf "$source_tree.partial" && mkdir "$source_tree.partial" &&
                git -C "$repo" archive "$sha" | tar -x -C "$source_tree.partial" &&
                mv "$source_tree.partial" "$source_tree"
        }; then
            die "could not export $rev"
        fi
    fi
    program_build=$cache/build-$sha
    measured_tree="commit $sha"
    configure_release "$source_tree" "$program_build" -DQUOR_BUILD_TESTS=OFF -DQUOR_BUILD_BENCH=OFF &&
        build_targets "$program_build" slicesdf trisdf
}

# Sets measured_tree to a description of the working tree: its commit and how many tracked files
# are modified, when it is a git checkout.
describe_working_tree()
{
    local changed
    measured_tree="working tree"
    if command -v git >/dev/null && git -C "$repo" rev-parse --git-dir >/dev/null 2>&1; then
        changed=$(git -C "$repo" status --porcelain --untracked-files=no | wc -l)
        measured_tree="working tree at $(git -C "$repo" rev-parse --short=12 HEAD), $changed tracked file(s) modified"
    fi
}

# Sets all to the number of processors and thread_counts to the thread counts measured: 1, and
# all of them when there is more than one.
set_thread_counts()
{
    all=$(nproc)
    thread_counts=(1)
    if ((all > 1)); then
        thread_counts+=("$all")
    fi
}

# Prints the load averages over 1, 5 and 15 minutes ("unknown" where /proc has none).
load_average()
{
    cut -d' ' -f1-3 /proc/loadavg 2>/dev/null || echo unknown
}

# Makes the scratch folder (scratch) that holds the output of one run; it is removed at exit.
make_scratch()
{
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
}

# Prints the stage lines of a verbose program output in file $1 ("<label>: <seconds>", the number
# optionally followed by "(s)") as label=seconds pairs joined by ';'.
stage_figures()
{
    awk '/^[A-Za-z][A-Za-z ]*: [-+0-9.eE]+(\(s\))?$/ {
             label = $0; sub(/: [^:]*$/, "", label)
             value = $NF; sub(/\(s\)$/, "", value)
             printf "%s%s=%s", sep, label, value; sep = ";" }' "$1"
}

# Prints the last lines of a failed run's standard error (file $1), indented under its report.
show_error_tail()
{
    sed 's/^/      | /' "$1" | tail -n 5
}

# An awk function, median(list), of numbers separated by spaces ("-" for an empty list); put it
# in front of the awk programs that use it.
median_awk='
    function median(list,    n, v, i, j, t) {
        n = split(list, v, " ")
        if (n == 0) return "-"
        for (i = 2; i <= n; i++)
            for (j = i; j > 1 && v[j - 1] + 0 > v[j] + 0; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return (n % 2) ? v[(n + 1) / 2] + 0 : (v[n / 2] + v[n / 2 + 1]) / 2
    }
'

# fail_if_runs_failed COUNT RAW: ends the script with status 1 when COUNT runs failed, pointing
# to the file of raw figures RAW.
fail_if_runs_failed()
{
    if (($1)); then
        echo
        die "$1 run(s) failed; see the messages above and $2"
    fi
}
