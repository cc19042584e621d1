#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs them in build/sample on a generated
# Udb file set: udbgen writes the sample, udbdump shows its catalogue, and tabshift runs.
# The disk database engine is not assembled yet: tabshift opens the sample (udbgen writes it with
# the converter's password), then stops at the target file with native error 20309, keeps its
# run log and exits with 1.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target tabshift udbgen udbdump

sample=build/sample
mkdir -p "$sample"
cd "$sample"
bin=../release
"$bin/tools/udbgen/udbgen" --out sample.udb --rows 20000 --seed 1
"$bin/tools/udbdump/udbdump" sample.udb

status=0
rm -f sample.abs
"$bin/src/tabshift/tabshift" iFileName=sample.udb oFileName=sample.abs || status=$?
echo "tabshift exit code: $status (1 expected: no disk engine yet); run log kept in $PWD"
[[ $status -eq 1 ]]
