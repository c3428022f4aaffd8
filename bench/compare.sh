#!/usr/bin/env bash
# Whole-process benchmarks of tipwell.
#
# tipwell is timed against the floor (a minimal parallel walker in C that
# does the least work any tool answering the same question can do) and
# against GNU find and fd, on the benchmark trees of bench/README.md, on all
# processors and on two. Runs are paired and alternated (A B A B ...) and the
# median of the pair-by-pair ratios is reported, so that the machine's drift
# cancels, for wall time and for CPU time. The result is one Markdown table on
# standard output, the targets beside the measured ratios; progress goes to
# standard error.
#
# usage: bench/compare.sh [--build DIR] [--runs N] [--trees LIST] [--cores all|2|both]
#                         [--growth] [--cold] [--quick]
#   --build DIR   where tipwell was built and the floor is built (default:
#                 build/release, where `make build` puts it)
#   --runs N      measured pairs per comparison (default 10, with --quick 3;
#                 rounds with --cold, default 5)
#   --trees LIST  comma-separated: real,wide,deep,many-readmes,big
#                 (default: all; with --quick real,deep,many-readmes;
#                 with --cold real); --corpora LIST is the same
#   --cores C     all: every processor; 2: taskset -c 0,1; both (default;
#                 with --cold all)
#   --growth      also time per entry on g10k, g100k, g1m and big
#                 (with --quick g10k, g100k and g1m)
#   --cold        instead, cold cache: tipwell, floor -r and floor -r -j 128
#                 in turn, the page cache dropped before every run (needs
#                 root; each drop slows everything else on the machine a
#                 little, so keep the rounds few)
#   --quick       fewer runs and only the small trees: a fast check
#
# Environment: TIPWELL_BENCH_DIR (the trees; default /tmp/tipwell-bench).
# Trees that are missing are made with bench/synth.py (and the realistic
# corpus with bench/corpus/make.sh, which needs npm). The table and the raw figures are also
# saved as compare-results.md and compare-results.json in the build directory.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
bench=${TIPWELL_BENCH_DIR:-/tmp/tipwell-bench}

usage() {
	sed -n '/^# usage:/,/^#   --quick/s/^# \{0,1\}//p' "$0" >&2
	exit 2
}
die() {
	echo "compare.sh: $*" >&2
	exit 1
}

build=$repo/build/release build_arg=build/release runs="" trees="" cores="" growth=0 cold=0 quick=0
while [ $# -gt 0 ]; do
	case $1 in
	--build) [ $# -ge 2 ] || usage; build=$2 build_arg=$2; shift ;;
	--build=*) build=${1#*=} build_arg=${1#*=} ;;
	--runs) [ $# -ge 2 ] || usage; runs=$2; shift ;;
	--runs=*) runs=${1#*=} ;;
	--trees | --corpora) [ $# -ge 2 ] || usage; trees=$2; shift ;;
	--trees=* | --corpora=*) trees=${1#*=} ;;
	--cores) [ $# -ge 2 ] || usage; cores=$2; shift ;;
	--cores=*) cores=${1#*=} ;;
	--growth) growth=1 ;;
	--cold) cold=1 ;;
	--quick) quick=1 ;;
	-h | --help) usage ;;
	*) echo "compare.sh: unknown argument: $1" >&2; usage ;;
	esac
	shift
done
runs_given=$runs trees_given=$trees

if [ "$cold" = 1 ]; then
	[ "$growth" = 0 ] || die "--cold and --growth do not go together"
	# Dropping the page cache takes root; refuse before anything is built or made.
	[ "$(id -u)" = 0 ] || die "--cold drops the page cache before every run, which needs root (run it as root, or leave --cold out)"
	[ -w /proc/sys/vm/drop_caches ] || die "--cold needs to write /proc/sys/vm/drop_caches, which is not writable here"
fi
if [ -z "$cores" ]; then
	if [ "$cold" = 1 ]; then cores=all; else cores=both; fi
fi
case $cores in all | 2 | both) ;; *) die "--cores takes all, 2 or both, not '$cores'" ;; esac
if [ -z "$runs" ]; then
	if [ "$cold" = 1 ]; then runs=5; elif [ "$quick" = 1 ]; then runs=3; else runs=10; fi
fi
case $runs in '' | *[!0-9]* | 0) die "--runs takes a positive number, not '$runs'" ;; esac
if [ -z "$trees" ]; then
	if [ "$cold" = 1 ]; then
		trees=real
	elif [ "$quick" = 1 ]; then
		trees=real,deep,many-readmes
	else
		trees=real,wide,deep,many-readmes,big
	fi
fi
IFS=, read -r -a tree_list <<<"$trees"
[ ${#tree_list[@]} -gt 0 ] || die "--trees names no tree"
for t in "${tree_list[@]}"; do
	case $t in real | wide | deep | many-readmes | big) ;; *) die "unknown tree '$t' (real, wide, deep, many-readmes, big)" ;; esac
done
growth_list=()
if [ "$growth" = 1 ]; then
	if [ "$quick" = 1 ]; then growth_list=(g10k g100k g1m); else growth_list=(g10k g100k g1m big); fi
fi

command -v python3 >/dev/null || die "python3 is needed"
command -v cc >/dev/null || die "a C compiler (cc) is needed for the floor"

# tipwell is built by the project's build (make build, or make bench for
# build/bench); this script only measures it.
case $build in /*) ;; *) build=$PWD/$build ;; esac
[ -d "$build" ] || die "no build directory $build (build tipwell first: make build, or --build DIR)"
build=$(cd "$build" && pwd)
case $build in "$repo"/*) build_arg=${build#"$repo"/} ;; *) build_arg=$build ;; esac

# The command line as the table shows it: relative to the repository root, so
# that a saved table says exactly how to make it again.
shown=""
[ -n "${TIPWELL_BENCH_DIR:-}" ] && shown+="TIPWELL_BENCH_DIR=$(printf %q "$TIPWELL_BENCH_DIR") "
shown+="bench/compare.sh"
[ "$build_arg" != build/release ] && [ "$build_arg" != build/release/ ] && shown+=" --build $(printf %q "$build_arg")"
[ -n "$runs_given" ] && shown+=" --runs $runs_given"
[ -n "$trees_given" ] && shown+=" --trees $trees_given"
if [ "$cold" = 1 ]; then
	[ "$cores" != all ] && shown+=" --cores $cores"
else
	[ "$cores" != both ] && shown+=" --cores $cores"
fi
[ "$growth" = 1 ] && shown+=" --growth"
[ "$cold" = 1 ] && shown+=" --cold"
[ "$quick" = 1 ] && shown+=" --quick"
[ -x "$build/tipwell" ] || die "no tipwell in $build (build it first: make build, or --build DIR)"

# The floor, rebuilt whenever its source is newer than the binary.
floor=$build/floor
if [ ! -x "$floor" ] || [ "$here/floor/floor.c" -nt "$floor" ]; then
	echo "compare.sh: building the floor into $floor" >&2
	cc -O2 -pthread -o "$floor.tmp.$$" "$here/floor/floor.c"
	mv -f "$floor.tmp.$$" "$floor"
fi

# Trees. One synth.py run at a time: a second run on a tree that another is
# making would remove the other's half-made copy. A finished tree has its
# record .NAME.json beside it.
wait_for_synth() {
	local said=0 pids
	while pids=$(pgrep -f 'python[0-9.]* [^ ]*synth\.py' || true) && [ -n "$pids" ]; do
		if [ "$said" = 0 ]; then
			echo "compare.sh: waiting for a running synth.py (pid $(echo $pids)) to finish" >&2
			said=1
		fi
		sleep 10
	done
}
tree_ready() { # NAME
	[ -d "$bench/$1" ] && [ -f "$bench/.$1.json" ]
}
needed=("${tree_list[@]}" "${growth_list[@]}")
need_real=0 to_make=()
for t in "${needed[@]}"; do
	case $t in
	real) need_real=1 ;;
	big | g10k | g100k | g1m) tree_ready "$t" || { need_real=1; to_make+=("$t"); } ;;
	*) tree_ready "$t" || to_make+=("$t") ;;
	esac
done
if [ "$need_real" = 1 ] && [ ! -d "$bench/real/node_modules" ]; then
	echo "compare.sh: making the realistic corpus with bench/corpus/make.sh" >&2
	TIPWELL_BENCH_DIR=$bench "$here/corpus/make.sh" >&2
fi
if [ ${#to_make[@]} -gt 0 ]; then
	wait_for_synth
	synth_args=()
	for t in "${to_make[@]}"; do
		case $t in
		g10k | g100k | g1m) [[ " ${synth_args[*]-} " == *" growth "* ]] || synth_args+=(growth) ;;
		*) [[ " ${synth_args[*]-} " == *" $t "* ]] || synth_args+=("$t") ;;
		esac
	done
	echo "compare.sh: making trees: ${synth_args[*]}" >&2
	TIPWELL_BENCH_DIR=$bench python3 "$here/synth.py" "${synth_args[@]}"
fi
for t in "${needed[@]}"; do
	if [ "$t" = real ]; then
		[ -d "$bench/real/node_modules" ] || die "$bench/real/node_modules is missing"
	else
		tree_ready "$t" || die "tree $t was not made under $bench"
	fi
done

# Timings taken while trees are being made say little: wait for that first.
wait_for_synth

py_args=(--tipwell "$build/tipwell" --floor "$floor" --bench "$bench" --runs "$runs"
	--trees "$(IFS=,; echo "${tree_list[*]}")" --cores "$cores" --command "$shown"
	--out "$build/compare-results" --repo "$repo")
[ ${#growth_list[@]} -gt 0 ] && py_args+=(--growth "$(IFS=,; echo "${growth_list[*]}")")
[ "$quick" = 1 ] && py_args+=(--quick)
[ "$cold" = 1 ] && py_args+=(--cold)
exec python3 "$here/compare.py" "${py_args[@]}"
