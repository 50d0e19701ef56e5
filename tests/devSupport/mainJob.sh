#!/usr/bin/env bash
# The device support's part of the main job (kelDevApp/demo/mainJob.sh):
# the example IOC with the templates on the simulated board shows events
# arriving with the board's time through camonitor, in order, a pulse
# generator's delay and width changed by caput (in ticks and in
# microseconds) and read back through PV Access too, its records out of alarm,
# the total event rate, the health with the link alive, named register bits
# and a refused trigger code keeping the one before, its servers on the
# loopback address only; then it ends by itself.
#   mainJob.sh <kelDevApp/demo/mainJob.sh> <its arguments...>
set -uo pipefail
job=$1
shift
. "$(dirname "$0")/../support/scriptCheck.sh"
# Under AddressSanitizer the IOC's exit is checked for leaks, but for those
# of EPICS Base's own libCom.
export LSAN_OPTIONS=suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp
# Under ThreadSanitizer: the races within EPICS Base's PV Access server.
export TSAN_OPTIONS=${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")/../ioc" && pwd)/tsan.supp

timeout 120 bash "$job" "$@" >"$work/out" 2>&1 || { cat "$work/out"; fail "the job did not end well"; }
grep -q "^iocRun: All initialization complete" "$work/out" || fail "no iocInit"
# Code 1 at 4 Hz: each update counts one up, a quarter second after the one before.
awk '$1 == "KEL:Ev1:Count" && NF == 4 { print $3, $4 }' "$work/out" >"$work/ev1"
[ "$(wc -l <"$work/ev1")" -ge 6 ] || fail "fewer than 6 arrivals of code 1 shown"
awk 'NR > 1 { split($1, t, ":"); split(p, q, ":"); d = (t[3] - q[3] + 60) % 60;
              if ($2 != n + 1 || d < 0.249 || d > 0.251) bad = 1 }
     { p = $1; n = $2 } END { exit bad }' "$work/ev1" || fail "code 1 arrivals not one up and 0.25 s apart"
grep -Eq "^KEL:Pulse0:Delay-RB +250$" "$work/out" || fail "the delay read back is not 250"
grep -Eq "^KEL:Pulse0:Width-RB +20$" "$work/out" || fail "the width read back is not 20"
# 2.5 us and 1 us at 1 MHz: 3 ticks (half a tick rounds up) and 1, read
# back as such; the pvget of the generator's group shows them too.
for want in "KEL:Pulse0:Delay-RB 3" "KEL:Pulse0:DelayTime-RB 3" "KEL:Pulse0:Width-RB 1" "KEL:Pulse0:WidthTime-RB 1"; do
  awk -v pv="${want% *}" -v v="${want#* }" '$1 == pv && $2 == v { found = 1 } END { exit !found }' "$work/out" ||
    fail "no read-back '$want'"
done
[ "${KEL_PVA_CLIENTS:-1}" = 0 ] || { grep -Eq "^ +int delay 3$" "$work/out" && grep -Eq "^ +double delayTime 3$" "$work/out"; } ||
  fail "the pvget of KEL:Pulse0 does not show the delay"
# Healthy and out of alarm, the link alive on heartbeat code 10 at 1 Hz;
# the board's total rate that of codes 1 and 10 (4 + 1 Hz, counted over a
# second of the scan).
for want in "KEL:Health Healthy" "KEL:LinkAlive Alive" "KEL:ViolationTime none" "KEL:Control:MSEN On"; do
  awk -v pv="${want% *}" -v v="${want#* }" '$1 == pv && $NF == v && NF <= 4 { found = 1 } END { exit !found }' \
    "$work/out" || fail "not shown '$want': $(grep "^${want% *} " "$work/out")"
done
awk '$1 == "KEL:EventRate" && $2 >= 4 && $2 <= 6 { found = 1 } END { exit !found }' "$work/out" ||
  fail "the total event rate: $(grep "^KEL:EventRate " "$work/out")"
# caget -a: name, date, time, value, then status and severity only when in alarm.
for pv in KEL:FifoOverflows KEL:Violation KEL:TimestampDivider KEL:Pulse0:Polarity KEL:IrqEnable KEL:Ev10:Seen; do
  awk -v pv="$pv" '$1 == pv && NF == 4 { found = 1 } END { exit !found }' "$work/out" ||
    fail "$pv is in alarm or not shown: $(grep "^$pv " "$work/out")"
done
awk '$1 == "KEL:IrqEnable" && NF == 4 && $4 >= 2147483648 { found = 1 } END { exit !found }' "$work/out" ||
  fail "IrqEnable is not shown unsigned: $(grep "^KEL:IrqEnable " "$work/out")"
grep -Eq "^KEL:Pulse0:TriggerCode .* 1 WRITE INVALID$" "$work/out" ||
  fail "the refused trigger code: $(grep "^KEL:Pulse0:TriggerCode " "$work/out")"
# The IOC's servers on the loopback address only, on the ports given: both
# listeners there, and the job's check of every socket passed.
port=$6
for want in "127.0.0.1:$port" "127.0.0.1:$((port + 10))"; do
  awk -v at="$want" '$1 == "tcp" && $2 == "LISTEN" && $5 == at { found = 1 } END { exit !found }' "$work/out" ||
    fail "no listener at $want: $(grep -A20 "^--- the IOC's sockets" "$work/out")"
done
grep -qx "servers on the loopback address only" "$work/out" ||
  fail "the IOC's sockets: $(grep -A20 "^--- the IOC's sockets" "$work/out")"
[ $failed -eq 0 ] || cat "$work/out"
finish "main job of the records"
