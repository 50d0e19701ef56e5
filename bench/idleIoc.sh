#!/usr/bin/env bash
# The processor time of an idle example IOC (kelDevApp/demo/st.cmd, the
# board's records, Channel Access and PV Access on the loopback address) on a
# simulated board, fed code 1 at 10 Hz once by the simulator's own sequence
# (KELSIM_RATES) and once by a generator on a timing network (kelGen, with
# the seconds codes of its link): the processor time of all its threads over
# SECONDS, once it has started and its board receives, and the count of code
# 1 (KEL:Ev1:Count) just before and after. Prints one line
#   idle <rates ns> <first count> <last count> <network ns> <first count> <last count> <seconds>
#   idleIoc.sh BUILD EPICS_BASE SECONDS PORT
set -euo pipefail
build=$1 base=$2 seconds=$3 port=$4
top=$PWD
work=$(mktemp -d)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait; rm -rf "$work"' EXIT
. kelDevApp/demo/loopback.sh "$port"

# Processor time of every thread of process pid so far, in ns.
cpuNs() { cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%d\n", ns }'; }

bin=$base/bin/${EPICS_HOST_ARCH:-linux-x86_64}
"$bin/caRepeater" >/dev/null 2>&1 &
pids+=($!)
count() { "$bin/caget" -w 5 -t KEL:Ev1:Count; }

# idle <environment...>: the IOC on that board, its processor time over
# the seconds once it runs, and the counts.
idle() {
  mkfifo "$work/stdin"
  (cd "$build/iocTop/iocBoot/iockel" &&
    exec env KELSIM_NODES=/dev/kel-idle0 KEL_NODE=/dev/kel-idle0 KEL_DB="$top/kelDevApp/Db" KEL_EPOCH=0 "$@" \
      LD_PRELOAD="$top/$build/kelSimApp/src/libkelsim.so" "$top/$build/kelIocApp/src/kelIoc" \
      "$top/kelDevApp/demo/st.cmd" <"$work/stdin" >"$work/ioc.log" 2>&1) &
  local ioc=$!
  pids+=("$ioc")
  exec {in}>"$work/stdin"
  for _ in $(seq 200); do
    grep -q "iocRun: All initialization complete" "$work/ioc.log" && break
    sleep 0.1
  done
  sleep 2 # its records' first scans, the board joining the link
  local first from to
  first=$(count)
  from=$(cpuNs "$ioc")
  sleep "$seconds"
  to=$(cpuNs "$ioc")
  echo "$((to - from)) $first $(count)"
  echo exit >&"$in"
  exec {in}>&-
  wait "$ioc" || true
  rm -f "$work/stdin"
}

rates=$(idle KELSIM_RATES=0x01@10)
"$top/$build/tools/kelGen/kelGen" "$work/network" --rates 0x01@10 >"$work/gen.log" &
pids+=($!)
network=$(idle KELSIM_NETWORK="$work/network")
echo "idle $rates $network $seconds"
