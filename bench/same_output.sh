#!/usr/bin/env bash
# Whether two builds of tipwell give the same bytes: the table (piped) and
# tipwell.csv of every benchmark tree, for TIPWELL_THREADS 1, 2 and the
# default. The behaviour guard of a change that should change no output.
#
# usage: bench/same_output.sh OLD NEW [TREE ...]
#   TREE: names under ${TIPWELL_BENCH_DIR:-/tmp/tipwell-bench}
#         (default: real wide deep many-readmes big)
# Each export writes tipwell.csv into the tree and removes it after.
set -euo pipefail
[ $# -ge 2 ] || { sed -n 's/^# usage: //p' "$0" >&2; exit 2; }
old=$(realpath "$1") new=$(realpath "$2")
shift 2
bench=${TIPWELL_BENCH_DIR:-/tmp/tipwell-bench}
trees=("$@")
[ ${#trees[@]} -gt 0 ] || trees=(real wide deep many-readmes big)
differ=0
for tree in "${trees[@]}"; do
	[ -d "$bench/$tree" ] || { echo "same_output.sh: no tree $bench/$tree" >&2; exit 1; }
	for threads in 1 2 default; do
		if [ "$threads" = default ]; then unset TIPWELL_THREADS; else export TIPWELL_THREADS=$threads; fi
		table_old=$(cd "$bench/$tree" && "$old" 2>&1 | sha1sum)
		table_new=$(cd "$bench/$tree" && "$new" 2>&1 | sha1sum)
		csv_old=$(cd "$bench/$tree" && "$old" export >/dev/null 2>&1; sha1sum <tipwell.csv; rm -f tipwell.csv)
		csv_new=$(cd "$bench/$tree" && "$new" export >/dev/null 2>&1; sha1sum <tipwell.csv; rm -f tipwell.csv)
		if [ "$table_old" != "$table_new" ] || [ "$csv_old" != "$csv_new" ]; then
			echo "differ: $tree, TIPWELL_THREADS=$threads"
			differ=1
		fi
	done
done
unset TIPWELL_THREADS
if [ "$differ" = 0 ]; then
	echo "same output: ${trees[*]}; TIPWELL_THREADS 1, 2 and the default; table and tipwell.csv"
fi
exit "$differ"
