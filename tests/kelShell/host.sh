#!/usr/bin/env bash
# kelShell, the console's small host: it calls the registrars of the driver
# library and the console and runs a script on the simulated board that
# LD_PRELOAD puts into it; its exit status for a script that fails, a
# script that is a directory and a registrar that no library has.
#   host.sh <kelShell> <libkelsim.so> <configure.cmd>
set -uo pipefail
shell=$1 sim=$2 configure=$3
. "$(dirname "$0")/../support/scriptCheck.sh"

printf 'on error break\nkelOpen evr0 /dev/kel-sim0\n< %s\nhelp\n' "$configure" >"$work/good.cmd"
KELSIM_NODES=/dev/kel-sim0 LD_PRELOAD=$sim "$shell" "$work/good.cmd" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "good.cmd: exit status $status: $(cat "$work/err")"
[ -s "$work/err" ] && fail "good.cmd wrote to standard error: $(cat "$work/err")"
grep -qxF "evr0: outputs on (receiver on)" "$work/out" || fail "good.cmd: the script did not run to its end"
for command in erapiDebugSet evrEEPROMFixup kelOpen kelSimClock; do
  grep -qwF -- "$command" "$work/out" || fail "help lists no $command"
done

# A script that fails stops there; kelShell exits 1.
printf 'on error break\nkelOpen evr0 /dev/kel-sim0\nkelEnable evr0 3\nkelEnable evr0 1\n' >"$work/bad.cmd"
KELSIM_NODES=/dev/kel-sim0 LD_PRELOAD=$sim "$shell" "$work/bad.cmd" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 1 ] || fail "bad.cmd: exit status $status, not 1"
grep -qxF "kelEnable: on: '3' is not 0 or 1" "$work/err" || fail "bad.cmd: no message: $(cat "$work/err")"
grep -q 'receiver on' "$work/out" && fail "bad.cmd: the line after the failing one ran"

# Events flowing at 20 kHz when the script ends (descriptor scheme) or
# exits (signal scheme): kelShell closes the board at exit and ends.
for scheme in fd signal; do
  last=$([ $scheme = signal ] && echo exit || echo "kelIrqShow evr0 0")
  printf 'on error break\nkelOpen evr0 /dev/kel-sim0 %s\nkelMapAction evr0 0 1 fifo 1\nkelMapRamEnable evr0 0 1\n%s\n' \
    $scheme 'kelEnable evr0 1' >"$work/flow.cmd"
  printf 'kelIrqEnable evr0 IRQEN|EVENT|FF\nkelSimSequence evr0 2000 1@20000\n%s\n' "$last" >>"$work/flow.cmd"
  timeout 60 env KELSIM_NODES=/dev/kel-sim0 KELSIM_RATES=0x01@20000 LD_PRELOAD="$sim" "$shell" "$work/flow.cmd" \
    >"$work/out" 2>"$work/err"
  status=$?
  [ $status -eq 0 ] || fail "exit with events flowing, $scheme scheme: exit status $status: $(tail -n 3 "$work/err")"
  grep -q "^evr0: 2000/2000 events received, [0-9]* taken by the interrupt handler$" "$work/out" ||
    fail "exit with events flowing, $scheme scheme: the script did not run to its end"
done

# The user's pending signals at RLIMIT_SIGPENDING (here the host's limit set
# to 0 by prlimit): the kernel sends plain SIGIO for the board instead of
# the library's signal. Every interrupt is served a second late, and the
# first says so in one line.
printf 'on error break\nkelOpen evr0 /dev/kel-sim0 signal\nkelMapAction evr0 0 1 fifo 1\nkelMapRamEnable evr0 0 1\n%s\n' \
  'kelEnable evr0 1' >"$work/late.cmd"
printf 'kelIrqEnable evr0 IRQEN|EVENT\nkelSimSequence evr0 100 1@1000\nkelIrqShow evr0 0\n' >>"$work/late.cmd"
timeout 60 prlimit --sigpending=0 env KELSIM_NODES=/dev/kel-sim0 LD_PRELOAD="$sim" "$shell" "$work/late.cmd" \
  >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "signals not queued: exit status $status: $(tail -n 3 "$work/err")"
grep -qxF "evr0: 100/100 events received, 100 taken by the interrupt handler" "$work/out" ||
  fail "signals not queued: the events were not all taken: $(cat "$work/out")"
grep -qE '^  interrupts not delivered, served a second late: [1-9][0-9]*$' "$work/out" ||
  fail "signals not queued: kelIrqShow counts no interrupt served late"
[ "$(grep -c 'the kernel could not queue an interrupt.s signal (SIGIO came instead); it is served late' "$work/err")" = 1 ] ||
  fail "signals not queued: not one line in the error log: $(cat "$work/err")"

# A script that is a directory: exit 2, nothing run.
KELSIM_NODES=/dev/kel-sim0 LD_PRELOAD=$sim "$shell" "$work" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 2 ] || fail "directory script: exit status $status, not 2"
grep -qxF "kelShell: $work: the script is a directory" "$work/err" || fail "directory script: $(cat "$work/err")"

# A registrar that no library has: exit 2, naming it.
printf 'registrar(kelNoSuchRegister)\n' >"$work/none.dbd"
"$shell" -d "$work/none.dbd" "$work/bad.cmd" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 2 ] || fail "unknown registrar: exit status $status, not 2"
grep -qxF "kelShell: $work/none.dbd:1: registrar kelNoSuchRegister: no library has pvar_func_kelNoSuchRegister" \
  "$work/err" || fail "unknown registrar: $(cat "$work/err")"

finish "kelShell"
