#!/usr/bin/env bash
# The console host (kelShell) beside the running example IOC on one board
# that both programs share (KELSIM_SHARED): it opens the board as a guest,
# changes no enable and takes no event, and the IOC's records go on counting
# after its close and its exit; a second name for the node is refused;
# told to take the board over, it serves the board, and its close gives
# the IOC its interrupts back. The IOC's setpoints follow what the console
# writes on the board.
#   consoleBeside.sh <kelIoc> <libkelsim.so> <IOC's iocBoot/iockel> <templates folder> <EPICS Base> <kelShell> <CA port>
set -uo pipefail
ioc=$1 sim=$2 bootDir=$3 dbDir=$4 base=$5 shell=$6 port=$7
. "$(dirname "$0")/../support/scriptCheck.sh"
export KELSIM_SHARED=$work/boards
. "$(dirname "$0")/demoIoc.sh"

count() { "$bin/caget" -t KEL:Ev1:Count 2>/dev/null; }
# Waits until the IOC's count of code 1 passes $1 (at most 30 s).
counting() {
  for _ in $(seq 300); do
    [ "$(count)" -gt "$1" ] 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
# Runs the console host on the shared board with the script $1.
console() {
  printf '%b' "$1" >"$work/console.cmd"
  KELSIM_NODES=/dev/kel-sim0 timeout 60 env LD_PRELOAD="$sim" "$shell" "$work/console.cmd" >"$work/out" 2>"$work/err"
}
# The enables that the console found at its open, from its kelOpen line.
found() { sed -n 's/.*interrupts: another program.s (IrqEnable \([0-9a-f]*\) at open.*/\1/p' "$work/out" | head -n 1; }

counting 0 || fail "the IOC counts no event"
console 'kelOpen evr1 /dev/kel-sim0\nkelIrqEnable evr1 IRQEN|HB\nkelOpen evr2 /dev//kel-sim0\nkelClose evr1\nkelOpen evr1 /dev/kel-sim0\nexit\n'
enables=$(found)
[ -n "$enables" ] && [ "$enables" != 00000000 ] || fail "the console did not open as a guest: $(cat "$work/out")"
grep -qF "kelIrqEnable: evr1: its interrupts are another program's: no enable changed" "$work/err" ||
  fail "kelIrqEnable of a guest: $(cat "$work/err")"
grep -qF "kelOpen: /dev//kel-sim0: the board 'evr1' (/dev/kel-sim0) has this node open already" "$work/err" ||
  fail "a second name for the node: $(cat "$work/err")"
after=$(count)
counting "$after" || fail "the IOC's count stopped at $after after the console's close and exit"
console 'kelOpen evr1 /dev/kel-sim0\n'
[ "$(found)" = "$enables" ] || fail "IrqEnable $(found) after the guest, $enables before"

# The console beside the IOC changes a generator's words (the IOC is told
# of nothing): the IOC's setpoints show them, in ticks and in microseconds,
# found by its look of every second.
value() { "$bin/caget" -t "$1" 2>/dev/null; }
shows() {
  for _ in $(seq 300); do
    [ "$(value "$1")" = "$2" ] && return 0
    sleep 0.1
  done
  fail "$1 is $(value "$1"), not $2 after the console's change"
}
console 'kelOpen evr1 /dev/kel-sim0\nkelSetPulseParams evr1 0 2 300 40\n'
for want in "KEL:Pulse0:Delay 300" "KEL:Pulse0:Width 40" "KEL:Pulse0:Prescaler 2" "KEL:Pulse0:DelayTime 300" \
  "KEL:Pulse0:PrescWidthTime 80"; do
  shows $want
done
shows KEL:Pulse0:Delay-RB 300

# Taken over: the console's handler takes the events; its close puts the
# IOC's enables back, and the IOC counts again.
console 'kelOpen evr1 /dev/kel-sim0 takeover\nkelIrqEnable evr1 IRQEN|EVENT|HB\nkelDumpHex evr1\nkelClose evr1\n'
grep -qE '^evr1: interrupt enables 8000000c: IRQEN EVENT HB' "$work/out" || fail "take-over: $(cat "$work/out")"
console 'kelOpen evr1 /dev/kel-sim0\n'
[ "$(found)" = "$enables" ] || fail "IrqEnable $(found) after the take-over's close, $enables before"
after=$(count)
counting "$after" || fail "the IOC's count stopped at $after after the take-over's close"

[ $failed -eq 0 ] || cat "$work/ioc.log"
finish "console host beside the IOC"
