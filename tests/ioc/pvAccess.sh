#!/usr/bin/env bash
# The example IOC's records through PV Access (pvget, pvput, pvmonitor of
# the same EPICS Base): a pulse generator's group read, written and watched
# whole, the health group, a record as a channel, and the event rates.
#   pvAccess.sh <kelIoc> <libkelsim.so> <IOC's iocBoot/iockel> <templates folder> <EPICS Base> <CA port>
set -uo pipefail
ioc=$1 sim=$2 bootDir=$3 dbDir=$4 base=$5 port=$6
. "$(dirname "$0")/../support/scriptCheck.sh"
. "$(dirname "$0")/demoIoc.sh"

# A field of a group as pvget shows it: "<type> <field> <value>".
field() { awk -v f="$2" '$2 == f { print $3 }' "$1"; }

"$bin/pvget" -w 5 KEL:Pulse0 >"$work/get" || fail "pvget KEL:Pulse0: $(cat "$work/get")"
for want in delay=100 width=50 triggerCode=1 enable=1 delayTime=100 widthTime=50; do
  [ "$(field "$work/get" "${want%=*}")" = "${want#*=}" ] || fail "KEL:Pulse0 ${want%=*} is not ${want#*=}: $(cat "$work/get")"
done

# A put to the group: its ticks reach the board and the times follow.
"$bin/pvput" -w 5 KEL:Pulse0 delay=7 width=9 >/dev/null || fail "pvput KEL:Pulse0"
"$bin/pvget" -w 5 KEL:Pulse0 >"$work/get"
for want in delay=7 width=9 delayTime=7 widthTime=9; do
  [ "$(field "$work/get" "${want%=*}")" = "${want#*=}" ] || fail "after pvput ${want%=*} is not ${want#*=}: $(cat "$work/get")"
done
"$bin/caget" -t KEL:Pulse0:Delay-RB | grep -qx 7 || fail "the board's delay is not 7"

# A time written in microseconds through Channel Access: the group's
# monitor shows the ticks and the time that the board holds.
"$bin/pvmonitor" -w 5 KEL:Pulse0 >"$work/monitor" 2>&1 &
monitorPid=$!
for _ in $(seq 100); do grep -q widthTime "$work/monitor" && break; sleep 0.1; done
"$bin/caput" -t KEL:Pulse0:WidthTime 2.5 >/dev/null
for _ in $(seq 100); do grep -q "widthTime 3$" "$work/monitor" && break; sleep 0.1; done
kill "$monitorPid"
wait "$monitorPid" 2>/dev/null
awk '$2 == "width" { w = $3 } $2 == "widthTime" && $3 == 3 && w == 3 { ok = 1 } END { exit !ok }' "$work/monitor" ||
  fail "pvmonitor shows no update of width 3 ticks, 3 us: $(cat "$work/monitor")"

"$bin/pvget" -w 5 KEL:HealthGroup >"$work/health" || fail "pvget KEL:HealthGroup"
grep -q "Healthy" "$work/health" || fail "the health group: $(cat "$work/health")"
# Every record is a channel, with its units.
"$bin/pvget" -w 5 -v -r "display.units" KEL:Pulse0:DelayTime-RB | grep -q "units us" ||
  fail "KEL:Pulse0:DelayTime-RB has no units through PV Access"

# Code 1 at 100 Hz over the rate's window of a second: 100 +- 1 Hz, once
# two windows have passed.
for _ in $(seq 100); do
  rate=$("$bin/caget" -t KEL:Ev1:Rate)
  awk -v r="$rate" 'BEGIN { exit !(r >= 99 && r <= 101) }' && break
  sleep 0.1
done
awk -v r="$rate" 'BEGIN { exit !(r >= 99 && r <= 101) }' || fail "code 1 at 100 Hz reads $rate Hz"
[ $failed -eq 0 ] || cat "$work/ioc.log"
finish "PV Access"
