#!/usr/bin/env bash
# The main job: the startup script st.cmd in kelShell, on the simulated
# board that LD_PRELOAD puts into the shell; and kelShell's exit status for
# a script that fails and for a registrar that no library has.
#   mainJob.sh <kelShell> <libkelsim.so> <st.cmd>
set -uo pipefail
shell=$1 sim=$2 script=$3
. "$(dirname "$0")/../support/scriptCheck.sh"

KELSIM_NODES=/dev/kel-sim0 KELSIM_FORM_FACTOR=1 LD_PRELOAD=$sim "$shell" "$script" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "st.cmd: exit status $status"
[ -s "$work/err" ] && fail "st.cmd wrote to standard error: $(cat "$work/err")"
# What arrived, as st.cmd shows it.
while IFS= read -r line; do
  grep -qxF -- "$line" "$work/out" || fail "st.cmd: no line '$line'"
done <<'EXPECTED'
evr0: 150/333 events received, 150 taken by the interrupt handler
evr0: 333/333 events received, 333 taken by the interrupt handler
evr0: 7 interrupts, 333 events taken by the interrupt handler
  code 0x01: 300
  code 0x0a: 30
  code 0x7d: 3
  code 0x01 at 00000000:002d9fb0
evr0: log running, 33 entries from entry 0, stop-log events off
01 Log Code 0000000a, 00000000:00000000
0d Log Code 0000007d, 00000000:000f4240
21 Log Code 0000000a, 00000000:002c4020
Pulse 00 Presc 00000000 Delay 0000000a Width 00000032 Output 1 MAPTRIG ENA
evr0: seconds 00000000, timestamp 002d9fc4
evr0: the board sent a data buffer of 16 bytes
  0000: 62 65 61 6d 20 70 65 72 6d 69 74 3a 20 6f 6e 00 |beam permit: on.|
evr0: data buffer of 16 bytes
  0000: 62 75 6e 63 68 20 70 61 74 74 65 72 6e 20 35 61 |bunch pattern 5a|
Control 88000200: MSEN MAPENA 
IRQ Flag 00000020: DBUF 
DataBufControl 00005010
EXPECTED

# A script that fails stops there; kelShell exits 1.
printf 'on error break\nkelOpen evr0 /dev/kel-sim0\nkelEnable evr0 3\nkelEnable evr0 1\n' >"$work/bad.cmd"
KELSIM_NODES=/dev/kel-sim0 LD_PRELOAD=$sim "$shell" "$work/bad.cmd" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 1 ] || fail "bad.cmd: exit status $status, not 1"
grep -qxF "kelEnable: on: '3' is not 0 or 1" "$work/err" || fail "bad.cmd: no message: $(cat "$work/err")"
grep -q 'receiver on' "$work/out" && fail "bad.cmd: the line after the failing one ran"

# A registrar that no library has: exit 2, naming it.
printf 'registrar(kelNoSuchRegister)\n' >"$work/none.dbd"
"$shell" -d "$work/none.dbd" "$work/bad.cmd" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 2 ] || fail "unknown registrar: exit status $status, not 2"
grep -qxF "kelShell: $work/none.dbd:1: registrar kelNoSuchRegister: no library has pvar_func_kelNoSuchRegister" \
  "$work/err" || fail "unknown registrar: $(cat "$work/err")"

finish "main job"
