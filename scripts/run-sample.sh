#!/usr/bin/env bash
# Installs what is missing, builds the programs and runs them in build/sample on a generated
# Udb file set: udbgen writes the sample, udbdump shows its catalogue, tabshift converts it into
# a database file (verifying every table), and dbdump shows and checks the result.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/bootstrap.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target tabshift udbgen udbdump dbdump

sample=build/sample
mkdir -p "$sample"
cd "$sample"
bin=../release
rm -f sample.udb sample.abs
"$bin/tools/udbgen/udbgen" --out sample.udb --rows 20000 --seed 1
"$bin/tools/udbdump/udbdump" sample.udb

"$bin/src/tabshift/tabshift" iFileName=sample.udb oFileName=sample.abs -verify
echo "tabshift exit code: 0; target $PWD/sample.abs, $(stat -c %s sample.abs) bytes"
"$bin/tools/dbdump/dbdump" sample.abs
"$bin/tools/dbdump/dbdump" sample.abs --check
