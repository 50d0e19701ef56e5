#!/usr/bin/env bash
# The Python example (kelDevApp/demo/pulseEvents.py, Debian's
# python3-pyepics) against the example IOC: it shows arrivals of code 1 one
# count up each, a hundredth of a second apart in the board's time, and the
# generator set to 2.5 us and 1 us read back as the board holds them.
# Skipped (77) where Debian's python3-pyepics is not installed.
#   python.sh <kelIoc> <libkelsim.so> <IOC's iocBoot/iockel> <templates folder> <EPICS Base> <CA port>
set -uo pipefail
ioc=$1 sim=$2 bootDir=$3 dbDir=$4 base=$5 port=$6
. "$(dirname "$0")/../support/scriptCheck.sh"
python=/usr/bin/python3
"$python" -c "import epics" 2>/dev/null || {
  echo "no python3-pyepics"
  exit 77
}
. "$(dirname "$0")/demoIoc.sh"

# pyepics loads its own Channel Access library, which the sanitizers of the
# IOC's build have no part in.
env -u LD_PRELOAD -u ASAN_OPTIONS -u LSAN_OPTIONS -u TSAN_OPTIONS timeout 60 \
  "$python" "$(dirname "$0")/../../kelDevApp/demo/pulseEvents.py" KEL: 1 0 2.5 1 >"$work/out" 2>&1 ||
  fail "pulseEvents.py: $(cat "$work/out")"
# "KEL:Ev1:Count hh:mm:ss.ffffff UTC n": one up, 10 ms apart.
awk '$1 == "KEL:Ev1:Count" { split($2, t, ":"); s = t[1] * 3600 + t[2] * 60 + t[3]
       if (n && ($4 != c + 1 || s - p < 0.0099 || s - p > 0.0101)) bad = 1; p = s; c = $4; n++ }
     END { exit bad || n < 4 }' "$work/out" || fail "arrivals not one up, 10 ms apart: $(cat "$work/out")"
# At 1 MHz: 2.5 us is 3 ticks (half a tick rounds up), 1 us one tick.
for want in "KEL:Pulse0:Delay-RB 3" "KEL:Pulse0:DelayTime-RB 3.000 us" "KEL:Pulse0:Width-RB 1" \
  "KEL:Pulse0:WidthTime-RB 1.000 us"; do
  grep -qxF "$want" "$work/out" || fail "no line '$want': $(cat "$work/out")"
done
grep -q "^KEL:Ev1:Rate " "$work/out" || fail "no rate shown"
[ $failed -eq 0 ] || cat "$work/ioc.log"
finish "Python example"
