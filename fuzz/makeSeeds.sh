#!/usr/bin/env bash
# Writes the seed corpus: one input per operation of the fuzz target, with
# small arguments (1, 2, 3, 4, 5), the first board and then the second.
set -euo pipefail
src=$1 out=$2
# The table: the register operations of the one list, then the rows of its own.
list=$(dirname "$0")/../kelApp/src/erapiOps.h
count=$(($(grep -cE '^ *X\(Evr[A-Za-z0-9]+, Reg,' "$list") + $(grep -c '^    OP(' "$src")))
mkdir -p "$out"
byte() { printf "\\$(printf '%03o' "$1")"; }
for ((op = 0; op < count; op++)); do
  {
    for board in 0 1; do
      byte $op; byte $board
      for a in 1 2 3 4 5; do byte $a; byte 0; byte 0; byte 0; done
    done
  } > "$out/op$op"
done
echo "seeds: $count operations"
