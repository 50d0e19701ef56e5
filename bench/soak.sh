#!/usr/bin/env bash
# The example IOC's records soaked: 10 kHz of FIFO events of code 1 on the
# simulated board, four Channel Access monitors of KEL:Ev1:Count, a loop of
# caput and caget on pulse generator 0's delay and width, and the board
# closed and opened again every minute (kelClose, kelOpen on the IOC shell).
#
#   bench/soak.sh BUILD [SECONDS [PORT]]
#
# BUILD is a build folder with bench/benchLoad; SECONDS the soak's length
# (default 3600), PORT its Channel Access port (default 15800, the repeater
# on the one after). Every minute the IOC prints its counts, memory and
# threads (loadStatus). The soak passes when:
#   - every event offered was processed or counted lost (the counts add up,
#     see bench/benchLoad.cpp; events lost at the FIFO only with FF counted);
#   - every put was read back as written;
#   - the threads were as many at every minute as at the start, and the
#     resident memory at the end within RSS_BOUND_KB (default 4096) of its
#     most at the end of the first minute: the IOC's first minute fills its
#     pools and queues;
#   - the IOC ended by itself when its shell's input ended, within 30 s.
# It prints one line per minute and a last line "soak passed" or
# "soak FAILED: <why>".
set -euo pipefail
build=$(realpath "$1") seconds=${2:-3600} port=${3:-15800}
top=$(cd "$(dirname "$0")/.." && pwd)
base=$(bash "$top/tools/epicsBase.sh")
bin=$base/bin/${EPICS_HOST_ARCH:-linux-x86_64}
rssBound=${RSS_BOUND_KB:-4096}
node=/dev/kel-soak0
rate=10000

export EPICS_CA_ADDR_LIST=127.0.0.1 EPICS_CA_AUTO_ADDR_LIST=NO EPICS_CAS_INTF_ADDR_LIST=127.0.0.1
export EPICS_CAS_BEACON_ADDR_LIST=127.0.0.1 EPICS_CAS_AUTO_BEACON_ADDR_LIST=NO
export EPICS_CA_SERVER_PORT=$port EPICS_CAS_SERVER_PORT=$port EPICS_CA_REPEATER_PORT=$((port + 1))

work=$(mktemp -d)
# The Channel Access repeater of this port, which the clients look for.
"$bin/caRepeater" >/dev/null 2>&1 &
repeaterPid=$!
iocPid=
cleanup() {
  if [ -n "$iocPid" ]; then kill "$iocPid" 2>/dev/null || true; fi
  kill "$repeaterPid" 2>/dev/null || true # gone already when another held the port
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "soak FAILED: $*"
  tail -n 20 "$work/ioc.log" >&2 || true
  exit 1
}

mkfifo "$work/stdin"
KELSIM_NODES=$node "$build/bench/benchLoad" "$build/bench/benchLoadIoc/benchLoad.dbd" "$top/kelDevApp/Db" \
  "$bin/camonitor" "$work/results" "$rate" 0 shell <"$work/stdin" >"$work/ioc.log" 2>&1 &
iocPid=$!
exec 3>"$work/stdin" # the IOC shell's input, held open until the end
shell() { echo "$*" >&3; }

# The counts so far: the IOC's next status line.
status() {
  local before
  before=$(grep -c '^status ' "$work/ioc.log" || true)
  shell loadStatus
  for _ in $(seq 100); do
    [ "$(grep -c '^status ' "$work/ioc.log" || true)" -gt "$before" ] && break
    sleep 0.1
  done
  grep '^status ' "$work/ioc.log" | tail -n 1
}

for _ in $(seq 300); do
  "$bin/caget" -w 0.2 KEL:Pulse0:Delay-RB >/dev/null 2>&1 && break
  kill -0 "$iocPid" 2>/dev/null || fail "the IOC did not start"
  sleep 0.1
done

puts=0 wrong=0 minute=0 threads0= rssFirst=
start=$SECONDS next=$((SECONDS + 60))
while [ $((SECONDS - start)) -lt "$seconds" ]; do
  value=$((100 + puts % 900))
  "$bin/caput" -t KEL:Pulse0:Delay "$value" >/dev/null && "$bin/caput" -t KEL:Pulse0:Width $((value / 10)) >/dev/null ||
    fail "caput refused"
  read -r delay width <<<"$(echo $("$bin/caget" -t KEL:Pulse0:Delay-RB KEL:Pulse0:Width-RB))"
  puts=$((puts + 1))
  [ "$delay" = "$value" ] && [ "$width" = $((value / 10)) ] || wrong=$((wrong + 1))
  if [ "$SECONDS" -ge "$next" ] || [ $((SECONDS - start)) -ge "$seconds" ]; then
    minute=$((minute + 1)) next=$((next + 60))
    shell kelClose evr0
    shell kelOpen evr0 "$node"
    # status OFFERED TAKEN DELIVERED LOST_QUEUE FF PROCESSINGS SHOWN NS CPU_NS RSS0 RSS THREADS0 THREADS ACCESSES
    read -r _ offered taken delivered lost ff _ _ _ _ _ rss _ threads _ < <(status)
    echo "soak: minute $minute: $offered offered, $taken taken, $delivered processed, $lost lost at the" \
      "records' queue, $ff FIFO overflows; $puts puts ($wrong read back wrong); RSS $rss kB, $threads threads"
    [ -n "$threads0" ] || threads0=$threads rssFirst=$rss
    [ "$threads" = "$threads0" ] || fail "threads went from $threads0 to $threads"
  fi
done

exec 3>&- # the shell's input ends: the IOC stops the feed, counts and ends
for _ in $(seq 300); do
  kill -0 "$iocPid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$iocPid" 2>/dev/null && fail "the IOC did not end within 30 s"
wait "$iocPid" || fail "the counts do not add up: $(grep '^benchLoad:' "$work/ioc.log" | tr '\n' ' ')"
iocPid=
! grep -E "open already|cannot open|still closing" "$work/ioc.log" || fail "a close and open of the board failed"
read -r _ offered taken delivered lost ff _ _ _ _ _ rss _ threads <"$work/results"
echo "soak: end: $offered offered, $taken taken, $delivered processed, $lost lost at the records' queue," \
  "$((offered - taken)) at the FIFO, $ff FIFO overflows; $puts puts; RSS $rss kB, $threads threads"
[ "$wrong" -eq 0 ] || fail "$wrong of $puts puts read back wrong"
[ "$minute" -gt 0 ] || fail "shorter than a minute"
[ $((rss - rssFirst)) -le "$rssBound" ] || fail "resident memory grew from $rssFirst kB to $rss kB"
echo "soak passed"
