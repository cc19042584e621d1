#!/usr/bin/env bash
# The speed race: the same generated Udb file set converted by tabshift, and by the pipeline a
# user would otherwise build (udbdump every table to CSV, then sqlite3 importing the CSV files
# into tables with a unique index per key, in WAL mode). Prints both wall times and peak
# resident memories, tabshift at a tenth of the rows to show the time per row stays flat, and
# ends with the ratio of tabshift's time to the pipeline's.
#
# Usage: bench/race.sh [ROWS]   (default 1000000; binaries from $BUILD_DIR or build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
rows=${1:-1000000}
small_rows=$((rows / 10))
build=${BUILD_DIR:-build/release}
udbgen=$build/tools/udbgen/udbgen
udbdump=$build/tools/udbdump/udbdump
tabshift=$build/src/tabshift/tabshift
for program in "$udbgen" "$udbdump" "$tabshift"; do
  [[ -x $program ]] || { echo "race: $program not built (set BUILD_DIR)" >&2; exit 1; }
done
command -v sqlite3 >/dev/null || { echo "race: sqlite3 is not installed" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/race.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs a command, leaving "seconds peak-kilobytes" in the file named by the first argument.
measure() {
  local into=$1
  shift
  /usr/bin/time -f '%e %M' -o "$into" "$@" >/dev/null
}

# The tables of the catalogue with their key field counts, as "NAME KEYS NAME2 NAME3 ..." lines
# holding the first KEYS field names.
catalogue() {
  "$udbdump" "$1" | awk '
    /^Table / { if (name != "") print name, keys, fields; name = $2; sub(":", "", name);
                keys = $5; sub(",", "", keys); fields = ""; taken = 0; next }
    /^  / { if (taken < keys) { fields = fields " " $1; taken++ } }
    END { if (name != "") print name, keys, fields }'
}

pipeline() {
  local source=$1 dir=$2
  mkdir -p "$dir"
  local script=$dir/import.sql
  echo "PRAGMA journal_mode=WAL;" >"$script"
  while read -r table keys fields; do
    "$udbdump" "$source" --table "$table" --blobs hex >"$dir/$table.csv"
    echo ".import --csv $dir/$table.csv $table" >>"$script"
    if ((keys > 0)); then
      echo "CREATE UNIQUE INDEX ${table}_key ON $table ($(echo $fields | tr ' ' ','));" >>"$script"
    fi
  done < <(catalogue "$source")
  sqlite3 "$dir/target.sqlite" <"$script"
}

seconds() { cut -d' ' -f1 "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
megabytes() { awk '{ printf "%.1f", $2 / 1024 }' "$1"; }

echo "race: generating $rows and $small_rows rows"
"$udbgen" --out "$work/big.udb" --rows "$rows" --seed 1 >/dev/null
"$udbgen" --out "$work/small.udb" --rows "$small_rows" --seed 1 >/dev/null
sync

measure "$work/tabshift.small" "$tabshift" "iFileName=$work/small.udb" "oFileName=$work/small.abs"
measure "$work/tabshift.big" "$tabshift" "iFileName=$work/big.udb" "oFileName=$work/big.abs"
export -f pipeline catalogue
export udbdump
measure "$work/dump.big" bash -c "pipeline '$work/big.udb' '$work/pipeline'"

small=$(seconds "$work/tabshift.small")
big=$(seconds "$work/tabshift.big")
pipe=$(seconds "$work/dump.big")
printf 'tabshift %8d rows: %7.2f s, peak %s MB\n' "$small_rows" "$small" "$(megabytes "$work/tabshift.small")"
printf 'tabshift %8d rows: %7.2f s, peak %s MB\n' "$rows" "$big" "$(megabytes "$work/tabshift.big")"
printf 'time per row at %d rows / at %d rows: %s\n' "$rows" "$small_rows" \
  "$(ratio "$(awk -v a="$big" -v b="$small_rows" 'BEGIN { print a * b }')" \
    "$(awk -v a="$small" -v b="$rows" 'BEGIN { print a * b }')")"
printf 'pipeline %8d rows: %7.2f s, peak %s MB (largest of udbdump and sqlite3)\n' "$rows" "$pipe" \
  "$(megabytes "$work/dump.big")"
printf 'tabshift time / pipeline time: %s\n' "$(ratio "$big" "$pipe")"
