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
# shellcheck disable=SC2086
$cc $cflags "$here/children.c" -o "$work/children" $ldflags || exit 1

# seeEvents <events> with the settings given (they override the board's
# below), and $load threads reading the board, started by the $wrap
# wrapper's words: stdout to out, stderr to err. A program that cannot start
# for its settings must not hang.
load=0 wrap=()
see() {
  local want=$1
  shift
  timeout 60 env LD_PRELOAD="$lib/libkelsim.so" KELSIM_NODES=/dev/kel-sim0,/dev/kel-sim1 \
    KELSIM_FIRMWARE=0x11000203 KELSIM_FORM_FACTOR=2 "$@" "${wrap[@]}" "$work/seeEvents" /dev/kel-sim1 "$want" \
    $load >"$work/out" 2>"$work/err"
}
# The output of the last run against standard input.
expect() {
  local what=$1
  diff -u - "$work/out" >"$work/diff" || fail "$what: $(cat "$work/diff")"
  # A machine that refuses the feed real-time priority says so: no fault.
  grep -v '^kelsim: the event sequence: no real-time priority' "$work/err" | grep -q '^kelsim:' &&
    fail "$what: $(cat "$work/err")"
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

# Rates per code: the first events of the merged sequence, at their times,
# one a tick (code 2 due with code 1 comes a tick after it).
rates8=$(
  cat <<'OUT'
form factor 2
8 events
code   1 at 0:0
code   2 at 0:1
code   1 at 0:3333
code   1 at 0:6667
code   1 at 0:10000
code   2 at 0:10001
code   1 at 0:13333
code   1 at 0:16667
OUT
)
see 8 KELSIM_RATES="1@300,2@100" || fail "rates: exit status $?"
expect "rates" <<<"$rates8"

# A wrapper that loads the simulator and opens no node (timeout, env, a
# shell, make) does not take the feed from the program that opens the node,
# on the boards of the program's own or on a file named.
# A sanitized simulator is preloaded only into a program with its
# sanitizer's runtime (the manual's recipes), not into the wrappers, which
# have none: their rows run in the plain build.
wrappers=("timeout 50" "env" "bash -c \"\$@\" bash")
case $cflags in *-fsanitize=*) wrappers=() ;; esac
for w in "${wrappers[@]}"; do
  read -ra wrap <<<"$w"
  [ "${wrap[0]}" = bash ] && wrap=(bash -c '"$@"' bash)
  see 8 KELSIM_RATES="1@300,2@100" || fail "rates from $w: exit status $?"
  expect "rates from $w" <<<"$rates8"
  see 8 KELSIM_RATES="1@300,2@100" KELSIM_SHARED="$work/boards-${wrap[0]}" || fail "rates from $w, shared: exit status $?"
  expect "rates from $w, shared" <<<"$rates8"
done
wrap=()

# Under load the events come late, but every one at its time and in order:
# 300 (fewer than the FIFO holds, so a late burst loses none) while three
# threads read the board.
load=3 see 300 KELSIM_RATES=1@1000 || fail "under load: exit status $?"
{
  echo "form factor 2"
  echo "300 events"
  for ((k = 0; k < 300; ++k)); do printf 'code   1 at 0:%d\n' $((k * 1000)); done
} | expect "under load"

# Settings that cannot be used: one line on standard error naming the
# setting, and no board at all. Settings of a row are separated by ';'.
long=/dev/$(printf 'n%.0s' {1..300})
mkfifo "$work/fifo"
printf 'no boards\n' >"$work/notBoards"
while IFS='|' read -r settings message; do
  IFS=';' read -ra setting <<<"$settings"
  see 0 "${setting[@]}"
  grep -qxF "cannot open /dev/kel-sim1" "$work/out" || fail "$settings: a board was added: $(cat "$work/out")"
  grep -qxF -- "$message" "$work/err" || fail "$settings: '$message' not on standard error: $(cat "$work/err")"
done <<SETTINGS
KELSIM_FORM_FACTOR=16|kelsim: KELSIM_FORM_FACTOR: '16' is no form factor 0..15
KELSIM_FORM_FACTOR=abc|kelsim: KELSIM_FORM_FACTOR: 'abc' is no form factor 0..15
KELSIM_FORM_FACTOR=3x|kelsim: KELSIM_FORM_FACTOR: '3x' is no form factor 0..15
KELSIM_FIRMWARE=zz|kelsim: KELSIM_FIRMWARE: 'zz' is no 32-bit word
KELSIM_FIRMWARE=0x100000000|kelsim: KELSIM_FIRMWARE: '0x100000000' is no 32-bit word
KELSIM_NODES=$(printf '/dev/kel-sim%d,' {0..7})/dev/kel-sim8|kelsim: KELSIM_NODES: more than 8 nodes (the simulator has 8 boards)
KELSIM_NODES=/dev/kel-sim0, /dev/kel-sim1|kelsim: KELSIM_NODES: ' /dev/kel-sim1' has a blank around it
KELSIM_NODES=/dev/kel-sim1 |kelsim: KELSIM_NODES: '/dev/kel-sim1 ' has a blank around it
KELSIM_NODES=/dev/kel-sim1,$long|kelsim: KELSIM_NODES: node 2 is longer than 255 characters
KELSIM_NODES=/dev/kel-sim1,,/dev/kel-sim0|kelsim: KELSIM_NODES: node 2 is empty
KELSIM_NODES=/dev/kel-sim1,kel-sim0|kelsim: KELSIM_NODES: 'kel-sim0' is no absolute path
KELSIM_NODES=/dev/kel-sim1,/dev/kel-sim1|kelsim: KELSIM_NODES: '/dev/kel-sim1' is named twice
KELSIM_NODES=;KELSIM_RATES=1@10|kelsim: KELSIM_RATES is set, but KELSIM_NODES names no board
KELSIM_RATES=1@0|kelsim: KELSIM_RATES: '0' is no rate above 0 (events per second)
KELSIM_RATES=1@1e-300|kelsim: KELSIM_RATES: '1e-300' is no rate from 0.001 to 1000000 events per second
KELSIM_RATES=1@2e6|kelsim: KELSIM_RATES: '2e6' is no rate from 0.001 to 1000000 events per second
KELSIM_EVENT_RATE=100|kelsim: KELSIM_EVENT_RATE is set, but KELSIM_EVENTS is not
KELSIM_EVENTS=$here/sequence.txt;KELSIM_EVENT_RATE=1e-300|kelsim: KELSIM_EVENT_RATE: '1e-300' is no rate from 0.001 to 1000000 events per second
KELSIM_EVENTS=$here/sequence.txt;KELSIM_RATES=1@10|kelsim: KELSIM_EVENTS and KELSIM_RATES are both set; set one of them
KELSIM_EVENTS=$work/none.txt|kelsim: KELSIM_EVENTS: $work/none.txt: No such file or directory
KELSIM_EVENTS=$here/seeEvents.c|kelsim: KELSIM_EVENTS: $here/seeEvents.c:1: '/*' is no event code (0..255)
KELSIM_EVENTS=/dev/zero|kelsim: KELSIM_EVENTS: /dev/zero: not a regular file
KELSIM_EVENTS=$work/fifo|kelsim: KELSIM_EVENTS: $work/fifo: not a regular file
KELSIM_EVENTS=$work|kelsim: KELSIM_EVENTS: $work: Is a directory
KELSIM_SHARED=boards|kelsim: KELSIM_SHARED: 'boards' is no absolute path shorter than 256 characters
KELSIM_SHARED=$work|kelsim: KELSIM_SHARED: '$work' cannot be opened: Is a directory
KELSIM_SHARED=$work/notBoards|kelsim: KELSIM_SHARED: '$work/notBoards' is no file of shared boards
KELSIM_NET_DELAY=5|kelsim: KELSIM_NET_DELAY is set, but KELSIM_NETWORK is not
KELSIM_NETWORK=net|kelsim: KELSIM_NETWORK: 'net' is no absolute path shorter than 256 characters
KELSIM_NETWORK=$work/net;KELSIM_RATES=1@10|kelsim: KELSIM_NETWORK and a sequence (KELSIM_EVENTS or KELSIM_RATES) are both set; set one of them
KELSIM_NETWORK=$work/net;KELSIM_NET_DELAY=1,2,3|kelsim: KELSIM_NET_DELAY: 3 delays for 2 nodes
KELSIM_NETWORK=$work/net;KELSIM_NET_DELAY=1,x|kelsim: KELSIM_NET_DELAY: '1,x' is no list of delays in ticks (0..4294967295), one a node
SETTINGS

# The tools of a script, started by a program with the simulator, open no
# node: they run no thread of the simulator, and bad settings are reported
# once, by the first program, not again by each tool.
children() {
  env LD_PRELOAD="$lib/libkelsim.so" "$@" "$work/children" 2 >"$work/out" 2>"$work/err"
}
children || fail "children: exit status $?"
alone=$(head -n 1 "$work/out")
children KELSIM_NODES=/dev/kel-sim0 KELSIM_RATES=1@1000 || fail "children with rates: exit status $?"
[ "$(grep -cxF "$alone" "$work/out")" -eq 3 ] || fail "children run a thread of the simulator: $(cat "$work/out")"
children KELSIM_NODES=/dev/kel-sim0 KELSIM_RATES=1@0 || fail "children, bad setting: exit status $?"
[ "$(grep -c '^kelsim:' "$work/err")" -eq 1 ] || fail "children repeat the report: $(cat "$work/err")"

finish "preloaded simulator"
