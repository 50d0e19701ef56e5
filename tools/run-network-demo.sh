#!/usr/bin/env bash
# The timing network on simulated boards, beside the main job: a generator
# (kelGen) and three example IOCs with the board's records, each on a
# simulated board of its own on the generator's network, each serving
# Channel Access and PV Access on ports of its own on the loopback address
# only (their sockets checked). The boards take their seconds from the
# link, as the generator sends them: shows that each IOC's time comes from
# the link and that one event code carries the same EPICS time in all
# three, the generator's POSIX second and tick of the code, then writes a
# Value Change Dump of one board's pulse generator 0 and checks that each pulse
# rises `delay` ticks after the code that triggers it and lasts `width`.
#   bash tools/run-network-demo.sh [--help | first port]
# The ports: with a first port P, IOC i serves Channel Access on P + 2i and
# PV Access on P + 10 + 2i (TCP) and P + 11 + 2i (UDP searches), the
# repeater on P + 1; without one, from the site's ports
# (EPICS_CA_SERVER_PORT, EPICS_CA_REPEATER_PORT, EPICS_PVA_SERVER_PORT,
# EPICS_PVA_BROADCAST_PORT, EPICS's own 5064, 5065, 5075, 5076 where the
# environment names none), IOC i on each + 2i.
set -euo pipefail
# --help: the lines above, from the second on, as the usage.
case "${1:-}" in -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
bash tools/setup.sh >/dev/null
top=$PWD
base=$(bash tools/epicsBase.sh)
bin=$base/bin/${EPICS_HOST_ARCH:-linux-x86_64}
period=250000 delay=250 width=20 # code 1 at 4 Hz triggers generator 0

. kelDevApp/demo/loopback.sh "${1:-}"
port=$EPICS_CA_SERVER_PORT pva=$EPICS_PVA_SERVER_PORT search=$EPICS_PVA_BROADCAST_PORT
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The Channel Access repeater of this demo's port, which the clients look for.
"$bin/caRepeater" >/dev/null 2>&1 &
pids+=($!)

# The generator: code 1 at 4 Hz, code 10 at 1 Hz, and the seconds.
build/tools/kelGen/kelGen "$work/network" --rates 0x01@4,0x0a@1 >"$work/gen.log" &
pids+=($!)
for _ in $(seq 50); do grep -q "tick 0" "$work/gen.log" && break; sleep 0.1; done
epoch=$(sed -n 's/.*tick 0 at POSIX time \([0-9]*\)$/\1/p' "$work/gen.log")
echo "--- $(cat "$work/gen.log")"

# Three IOCs, each on its own board of the network and its own CA port. A
# board joins at the generator's time. The example maps the link's seconds
# codes and its reset: each second the board's seconds counter loads the
# generator's POSIX second and its timestamp counter restarts, so with
# KEL_EPOCH 0 (POSIX seconds) the EPICS time of each board is the
# generator's, and from the second reset one second after another the IOC's
# current time is the link's.
for i in 0 1 2; do
  mkfifo "$work/stdin$i"
  (cd build/iocTop/iocBoot/iockel &&
    EPICS_CA_SERVER_PORT=$((port + 2 * i)) EPICS_CAS_SERVER_PORT=$((port + 2 * i)) \
      EPICS_PVA_SERVER_PORT=$((pva + 2 * i)) EPICS_PVAS_SERVER_PORT=$((pva + 2 * i)) \
      EPICS_PVA_BROADCAST_PORT=$((search + 2 * i)) EPICS_PVAS_BROADCAST_PORT=$((search + 2 * i)) \
      KELSIM_NODES=/dev/kel-sim0 KELSIM_NETWORK="$work/network" KEL_NODE=/dev/kel-sim0 \
      KEL_DB="$top/kelDevApp/Db" KEL_EPOCH=0 LD_PRELOAD="$top/build/kelSimApp/src/libkelsim.so" \
      exec "$top/build/kelIocApp/src/kelIoc" "$top/kelDevApp/demo/st.cmd" <"$work/stdin$i" >"$work/ioc$i.log" 2>&1) &
  pids+=($!)
  eval "iocPid$i=$!"
  exec {fd}>"$work/stdin$i"
  eval "ioc$i=$fd"
done
ca() { # ca <ioc> <tool> <args...>: a Channel Access tool on that IOC's port
  local i=$1
  shift
  EPICS_CA_ADDR_LIST=127.0.0.1:$((port + 2 * i)) "$bin/$@"
}
for i in 0 1 2; do
  for _ in $(seq 200); do
    ca "$i" caget -w 0.2 KEL:Enable-RB >/dev/null 2>&1 && break
    sleep 0.1
  done
done
echo "--- the IOCs' time source: the link, once two resets one second apart have come"
for i in 0 1 2; do
  source=
  for _ in $(seq 100); do
    source=$(ca "$i" caget -t KEL:TimeSource 2>/dev/null) || true
    [ "$source" = Link ] && break
    sleep 0.1
  done
  echo "ioc$i: KEL:TimeSource $source"
  [ "$source" = Link ] || { echo "run-network-demo: IOC $i does not take its time from the link"; exit 1; }
done
for i in 0 1 2; do
  EPICS_CA_SERVER_PORT=$((port + 2 * i)) EPICS_PVA_BROADCAST_PORT=$((search + 2 * i)) \
    loopbackSockets "$(eval echo "\$iocPid$i")" >"$work/sockets$i" || { cat "$work/sockets$i"; exit 1; }
done
echo "--- $(tail -n 1 "$work/sockets0"), in each IOC"
for i in 0 1 2; do
  ca "$i" caput KEL:Pulse0:Delay "$delay" >/dev/null
  ca "$i" caput KEL:Pulse0:Width "$width" >/dev/null
done

echo "--- camonitor of code 10 on each IOC: the same EPICS time, the generator's"
for i in 0 1 2; do
  # (not through ca: $! is then the monitor itself, which the kill ends)
  EPICS_CA_ADDR_LIST=127.0.0.1:$((port + 2 * i)) "$bin/camonitor" -ts KEL:Ev10:Count >"$work/monitor$i.log" 2>&1 &
  pids+=($!)
done
sleep 4.5
for i in 0 1 2; do
  kill "${pids[-1]}" 2>/dev/null || true
  wait "${pids[-1]}" 2>/dev/null || true
  unset 'pids[-1]'
done
# Each update: its time and count, the first update (the value then) left out.
for i in 0 1 2; do
  awk 'NF >= 4 && n++ { print $2, $3, $4 }' "$work/monitor$i.log" >"$work/updates$i"
  sed "s/^/ioc$i: KEL:Ev10:Count /" "$work/updates$i"
done
# The times of the updates that all three monitors ran for (one may have
# started or ended a little before another) must be the same; the counts may
# differ, since each board counts from the time its IOC joined the network.
lo=$(for i in 0 1 2; do head -n 1 "$work/updates$i" | cut -d' ' -f1,2; done | sort | tail -n 1)
hi=$(for i in 0 1 2; do tail -n 1 "$work/updates$i" | cut -d' ' -f1,2; done | sort | head -n 1)
for i in 0 1 2; do
  awk -v lo="$lo" -v hi="$hi" '{ t = $1 " " $2 } t >= lo && t <= hi { print t }' "$work/updates$i" >"$work/times$i"
done
common=$(wc -l <"$work/times0")
for i in 1 2; do
  cmp -s "$work/times0" "$work/times$i" || {
    echo "run-network-demo: code 10 at other times on IOC $i:"
    diff "$work/times0" "$work/times$i"
    exit 1
  }
done
[ "$common" -gt 0 ] || { echo "run-network-demo: no update of code 10 seen by all three IOCs"; exit 1; }
# Code 10 at 1 Hz is due at tick 0 of each of the generator's seconds; the
# link carries one code a tick, and the reset and code 1 (written first)
# take ticks 0 and 1, so it goes out at tick 2: its time (local time, to the
# microsecond) is a POSIX second from the generator's first on and 2 µs.
while read -r day time; do
  at=$(date -d "$day $time" +%s.%6N)
  case $at in
  *.000002) [ "${at%.*}" -ge "$epoch" ] || { echo "run-network-demo: code 10 at $at, before the generator's $epoch"; exit 1; } ;;
  *) echo "run-network-demo: code 10 at POSIX time $at, not at tick 2 of a generator's second"; exit 1 ;;
  esac
done <"$work/times0"
# And the second itself is the generator's: the last arrival, read now, is
# stamped within the last second of the host's clock, which the generator's
# seconds are.
for i in 0 1 2; do
  read -r _ day time _ < <(ca "$i" caget -a KEL:Ev10:Count)
  last=$(date -d "$day $time" +%s.%6N) wall=$(date +%s.%6N)
  awk -v last="$last" -v wall="$wall" 'BEGIN { exit !(last <= wall + 0.01 && last > wall - 1.1) }' ||
    { echo "run-network-demo: IOC $i's code 10 last at $last, not within the second before $wall"; exit 1; }
done
echo "--- $common updates of code 10, each at one EPICS time in all three IOCs:" \
  "the generator's POSIX seconds $(date -d "$(head -n 1 "$work/times0")" +%s) to" \
  "$(date -d "$(tail -n 1 "$work/times0")" +%s), tick $((10#$(date -d "$(head -n 1 "$work/times0")" +%6N)))"

echo "--- IOC 0 writes its board's outputs of the last second; pulse generator 0 checked"
echo "kelSimVcd evr0 1000000 $work/board0.vcd" >&"$ioc0"
for _ in $(seq 100); do [ -s "$work/board0.vcd" ] && grep -q "written to" "$work/ioc0.log" && break; sleep 0.1; done
grep "written to" "$work/ioc0.log"
# pulse0's changes: each rise delay ticks after its code 1, due at a multiple
# of the period and sent a tick later where the seconds take that tick (the
# start and the middle of a second); each fall width ticks after its rise.
awk -v period=$period -v delay=$delay -v width=$width '
  function sent(due) { return due % 1000000 == 0 || due % 1000000 == 500000 ? due + 1 : due }
  $1 == "$var" && $5 == "pulse0" { id = $4 }
  /^#/ { now = substr($0, 2) + 0 }
  id != "" && $0 == "1" id && !dumping {
    rise = now; rises++; code = now - delay
    if (code != sent(code - code % period)) bad = bad " rise " now
  }
  id != "" && $0 == "0" id && !dumping && rise != "" { if (now - rise != width) bad = bad " fall " now }
  /^\$dumpvars/ { dumping = 1 } /^\$end/ { dumping = 0 }
  END {
    if (bad != "" || rises == 0) { print "run-network-demo: pulse0:" bad " (" rises " rises)"; exit 1 }
    printf "pulse0: %d pulses, each rising %d ticks after its code 1 and %d ticks wide\n", rises, delay, width
  }' "$work/board0.vcd"
for i in 0 1 2; do eval "echo exit >&\$ioc$i"; done
echo "run-network-demo: done"
