#!/usr/bin/env bash
# The example IOC with the board's records on the simulated board: boots
# kelIoc with st.cmd beside this script (templates loaded), shows through a
# Channel Access monitor the events of the timing sequence arriving with the
# board's timestamps and a pulse generator's settings changed by caput (in
# ticks and in microseconds), the event rates, the health and named register
# bits, a pvget of the
# generator's PV Access group, then ends the IOC.
#   mainJob.sh <kelIoc> <libkelsim.so> <IOC's iocBoot/iockel folder> <templates folder> <EPICS Base> [CA port]
#   mainJob.sh --help
# KEL_PVA_CLIENTS=0 leaves out the pvget.
# Channel Access and PV Access stay on the loopback address (loopback.sh),
# with the port given: Channel Access on it and the one after it for the
# repeater, PV Access on the port + 10 (TCP) and + 11 (UDP searches);
# without one, on the site's ports (EPICS_CA_SERVER_PORT,
# EPICS_CA_REPEATER_PORT, EPICS_PVA_SERVER_PORT, EPICS_PVA_BROADCAST_PORT),
# EPICS's own (5064, 5065, 5075, 5076) where the environment names none.
# The IOC's sockets are shown (with ss, where it is installed).
set -euo pipefail
# --help: the lines above, from the second on, as the usage.
case "${1:-}" in -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;; esac
ioc=$(realpath "$1") sim=$(realpath "$2") bootDir=$3 dbDir=$(realpath "$4") base=$5 port=${6:-}
here=$(cd "$(dirname "$0")" && pwd)
bin=$base/bin/${EPICS_HOST_ARCH:-linux-x86_64}

. "$here/loopback.sh" "$port"
# Codes 1 (generator 0) and 10 (generator 1) of the example substitutions.
export KELSIM_NODES=/dev/kel-sim0 KELSIM_RATES=0x01@4,0x0a@1
export KEL_NODE=/dev/kel-sim0 KEL_DB=$dbDir KEL_EPOCH=$(date +%s)

work=$(mktemp -d)
# The Channel Access repeater of this job's port, which the clients look for.
"$bin/caRepeater" >/dev/null 2>&1 &
repeaterPid=$!
trap 'kill "$repeaterPid" 2>/dev/null; rm -rf "$work"' EXIT
mkfifo "$work/stdin"
cd "$bootDir"
LD_PRELOAD=$sim "$ioc" "$here/st.cmd" <"$work/stdin" >"$work/ioc.log" 2>&1 &
iocPid=$!
exec 3>"$work/stdin" # the IOC shell's input, held open until exit

# Up when its records answer (at most 20 s).
for _ in $(seq 200); do
  "$bin/caget" -w 0.2 KEL:Enable-RB >/dev/null 2>&1 && break
  kill -0 "$iocPid" 2>/dev/null || { cat "$work/ioc.log"; exit 1; }
  sleep 0.1
done
echo "--- the IOC's start-up"
grep -E "^(evr0|kelTimeConfig|iocRun)" "$work/ioc.log" || true

echo "--- camonitor: events arriving with the board's time, a pulse generator changed by caput"
"$bin/camonitor" KEL:Ev1:Count KEL:Ev10:Count KEL:Pulse0:Delay-RB KEL:Pulse0:Width-RB >"$work/monitor.log" 2>&1 &
monPid=$!
sleep 1.5
"$bin/caput" KEL:Pulse0:Delay 250
"$bin/caput" KEL:Pulse0:Width 20
sleep 1.5
kill "$monPid"
wait "$monPid" 2>/dev/null || true
cat "$work/monitor.log"
echo "--- caget"
"$bin/caget" KEL:Pulse0:Delay-RB KEL:Pulse0:Width-RB KEL:Ev1:Count KEL:FifoOverflows
echo "--- caget -a: a healthy board's records out of alarm, register words unsigned"
"$bin/caget" -a KEL:FifoOverflows KEL:Violation KEL:TimestampDivider KEL:Pulse0:Polarity KEL:Ev10:Seen
"$bin/caget" -a -f0 KEL:IrqEnable
echo "--- caput in microseconds: generator 0 2.5 us late, 1 us wide (whole ticks of the 1 MHz clock)"
"$bin/caput" KEL:Pulse0:DelayTime 2.5
"$bin/caput" KEL:Pulse0:WidthTime 1
"$bin/caget" KEL:Pulse0:Delay-RB KEL:Pulse0:DelayTime-RB KEL:Pulse0:Width-RB KEL:Pulse0:WidthTime-RB
echo "--- the event rates (codes 1 at 4 Hz and 10 at 1 Hz), the health (code 10 the heartbeat)"
"$bin/caget" KEL:Ev1:Rate KEL:Ev10:Rate KEL:EventRate
"$bin/caget" -a KEL:Health KEL:LinkAlive KEL:Violations KEL:ViolationTime KEL:FifoOverflows
echo "--- register words by their named bits"
"$bin/caget" KEL:Control:MSEN KEL:Control:MAPENA KEL:Control:MAPSEL KEL:IrqEnable:EVENT KEL:IrqEnable:HB
if [ "${KEL_PVA_CLIENTS:-1}" != 0 ]; then
  echo "--- pvget: pulse generator 0 as one PV Access structure"
  "$bin/pvget" KEL:Pulse0
fi
echo "--- caput of a code above 255: refused, the code mapped before kept"
"$bin/caput" KEL:Pulse0:TriggerCode 300 >/dev/null || true
"$bin/caget" -a KEL:Pulse0:TriggerCode

echo "--- the IOC's sockets: Channel Access on $EPICS_CA_SERVER_PORT, PV Access on $EPICS_PVA_SERVER_PORT (TCP) and \
$EPICS_PVA_BROADCAST_PORT (UDP)"
loopbackSockets "$iocPid"

echo exit >&3
exec 3>&-
wait "$iocPid" || { echo "--- the IOC ended with status $?"; tail -n 30 "$work/ioc.log"; exit 1; }
