#!/usr/bin/env bash
# A program linked only with the installed library runs on the simulated
# board through LD_PRELOAD, with the board and its event sequence named in
# the environment.
#   preload.sh <build folder> <C compiler> <C flags> <linker flags>
set -uo pipefail
build=$1 cc=$2 cflags=$3 ldflags=$4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/scriptCheck.sh"

installTree "$build"
export PKG_CONFIG_PATH=$lib/pkgconfig
# shellcheck disable=SC2046,SC2086 # the flags are lists of words
$cc $cflags $(pkg-config --cflags drvKel) "$here/seeEvents.c" -o "$work/seeEvents" $ldflags \
  $(pkg-config --libs drvKel) -Wl,-rpath,"$lib" -lpthread || exit 1
readelf -d "$work/seeEvents" | grep -q kelsim && fail "seeEvents needs the simulator"

# seeEvents <events> with the settings given: stdout to out, stderr to err.
see() {
  local want=$1
  shift
  env "$@" LD_PRELOAD="$lib/libkelsim.so" KELSIM_NODES=/dev/kel-sim0,/dev/kel-sim1 \
    KELSIM_FIRMWARE=0x11000203 KELSIM_FORM_FACTOR=2 "$work/seeEvents" /dev/kel-sim1 "$want" \
    >"$work/out" 2>"$work/err"
}
# The output of the last run against standard input.
expect() {
  local what=$1
  diff -u - "$work/out" >"$work/diff" || fail "$what: $(cat "$work/diff")"
  grep -q '^kelsim:' "$work/err" && fail "$what: $(cat "$work/err")"
}

# A file of codes, 2000 a second: 500 ticks apart; code 0 is not stored.
see 7 KELSIM_EVENTS="$here/sequence.txt" KELSIM_EVENT_RATE=2000 || fail "file: exit status $?"
expect "file" <<'OUT'
form factor 2
7 events
code   1 at 0:0
code   2 at 0:500
code   3 at 0:1000
code 125 at 0:1500
code   4 at 0:2000
code   5 at 0:2500
code   6 at 0:3500
OUT

# Rates per code: the first events of the merged sequence, at their times.
see 8 KELSIM_RATES="1@300,2@100" || fail "rates: exit status $?"
expect "rates" <<'OUT'
form factor 2
8 events
code   1 at 0:0
code   2 at 0:0
code   1 at 0:3333
code   1 at 0:6667
code   1 at 0:10000
code   2 at 0:10000
code   1 at 0:13333
code   1 at 0:16667
OUT

# Settings that cannot be used: one line on standard error, no sequence.
while IFS='|' read -r setting message; do
  see 0 "$setting" || fail "$setting: exit status $?"
  grep -qxF "form factor 2" "$work/out" || fail "$setting: the board is missing: $(cat "$work/out")"
  grep -qxF -- "$message" "$work/err" || fail "$setting: '$message' not on standard error: $(cat "$work/err")"
done <<SETTINGS
KELSIM_RATES=1@0|kelsim: KELSIM_RATES: '0' is no rate above 0 (events per second)
KELSIM_EVENTS=$work/none.txt|kelsim: KELSIM_EVENTS: $work/none.txt: No such file or directory
KELSIM_EVENTS=$here/seeEvents.c|kelsim: KELSIM_EVENTS: $here/seeEvents.c:1: '/*' is no event code (0..255)
SETTINGS

finish "preloaded simulator"
