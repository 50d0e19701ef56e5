#!/usr/bin/env bash
# Builds the benchmarks (build-bench, Release), runs them and prints one
# table of ratios, measured side by side in this run:
#   - every register operation against the same accesses written by hand
#     (bench/handOps.c), on a plain memory window: instructions counted by
#     callgrind, and time measured by Google Benchmark;
#   - interrupt delivery on the simulated board, raise to the handler's first
#     instruction, against a bare loop waiting the same way;
#   - the simulated board's trapped access against a bare fault and single
#     step;
#   - the simulator's feed of a 200 kHz sequence: how late its events reach
#     the board, against its bound and its period;
#   - the example IOC's records under FIFO events from 1 kHz to beyond ten
#     times what they keep up with, four Channel Access monitors watching:
#     what is processed, what each processed event costs, memory and
#     threads, every event offered processed or counted lost;
#   - the example IOC idle at 10 Hz of code 1 on a timing network (kelGen):
#     its processor time against the same rate from the simulator's sequence.
# The raw numbers stay in build-bench/results/. KEL_BENCH_JOBS limits the
# build's jobs (nproc by default). Takes a few minutes on two
# cores.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
results=$build/results

needed=(cmake g++ valgrind libbenchmark-dev libgtest-dev libzydis-dev libreadline-dev)
for p in "${needed[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    bash tools/setup.sh
    break
  fi
done

echo "bench: building ($build, Release)" >&2
base=$(bash tools/epicsBase.sh)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKEL_BENCH=ON -DEPICS_BASE="$base" >/dev/null
cmake --build "$build" -j"${KEL_BENCH_JOBS:-$(nproc)}" --target checkOps countOps benchOps benchTrap benchIrq benchRecords \
  feedDrain benchLoad kelIoc kelsim kelGen >/dev/null
mkdir -p "$results"
bin=$build/bench

echo "bench: checking the baseline against the library on the simulated board" >&2
"$bin/checkOps" >&2

echo "bench: counting instructions (callgrind)" >&2
calls=200
valgrind --tool=callgrind --collect-atstart=no --combine-dumps=yes \
  --callgrind-out-file="$results/callgrind.out" "$bin/countOps" "$calls" 2>"$results/callgrind.log"
# Per call: (instructions of 2N calls - those of N calls) / N, less the loop.
awk -v n="$calls" '
  /^desc: Trigger:/ { label = sub(/^desc: Trigger: Client Request: /, "") ? $0 : "" }
  /^summary:/ && label != "" {
    k = split(label, w, " "); key = w[1]; for (i = 2; i < k; ++i) key = key " " w[i]
    if (w[k] == "n") one[key] = $2; else two[key] = $2
  }
  END {
    loop = (two["loop"] - one["loop"]) / n
    for (key in two) if (key != "loop") printf "count %s %.2f\n", key, (two[key] - one[key]) / n - loop
  }' "$results/callgrind.out" | sort >"$results/counts"

echo "bench: timing on a plain window (Google Benchmark)" >&2
"$bin/benchOps" "$results/times" --benchmark_repetitions=10 --benchmark_min_time=0.02 \
  --benchmark_enable_random_interleaving=true

echo "bench: timing the access trap" >&2
"$bin/benchTrap" "$results/trap" --benchmark_repetitions=10 --benchmark_min_time=0.05 \
  --benchmark_enable_random_interleaving=true

echo "bench: interrupt delivery" >&2
"$bin/benchIrq" "$results/irq" 10000

echo "bench: event arrival to the bound record" >&2
"$bin/benchRecords" "$bin/benchRecordsIoc/benchRecords.dbd" "$results/records" 10000 >/dev/null

echo "bench: the simulator's feed at 200 kHz" >&2
awk 'BEGIN { for (i = 0; i < 60000; ++i) print 1 }' >"$results/codes.txt"
for run in 1 2 3 4 5; do
  KELSIM_NODES=/dev/kel-bench0 KELSIM_EVENTS=$results/codes.txt KELSIM_EVENT_RATE=200000 \
    "$build/tests/feed/feedDrain" /dev/kel-bench0 list 60000 | awk '$1 == "fed" { print "feed", $6, $9 }'
done >"$results/feed"

echo "bench: the example IOC's records under load" >&2
# Channel Access of these runs on the loopback address, ports of their own
# (KEL_BENCH_CA_PORT and the next one, 15790 by default; the idle IOC takes those ten above).
export EPICS_CA_ADDR_LIST=127.0.0.1 EPICS_CA_AUTO_ADDR_LIST=NO EPICS_CAS_INTF_ADDR_LIST=127.0.0.1
export EPICS_CAS_BEACON_ADDR_LIST=127.0.0.1 EPICS_CAS_AUTO_BEACON_ADDR_LIST=NO
caPort=${KEL_BENCH_CA_PORT:-15790}
export EPICS_CA_SERVER_PORT=$caPort EPICS_CAS_SERVER_PORT=$caPort EPICS_CA_REPEATER_PORT=$((caPort + 1))
"$base/bin/${EPICS_HOST_ARCH:-linux-x86_64}/caRepeater" >/dev/null 2>&1 &
repeater=$!
# KEL_LOAD_ROUNDS rounds (default 3) of every rate, one after the other: a
# busy machine moves one run's processed rate by a sixth, and the peak of
# single runs would be the luckiest of them.
for round in $(seq "${KEL_LOAD_ROUNDS:-3}"); do
  for rate in 1000 10000 30000 100000 300000 1000000; do
    KELSIM_NODES=/dev/kel-load0 "$bin/benchLoad" "$bin/benchLoadIoc/benchLoad.dbd" kelDevApp/Db \
      "$base/bin/${EPICS_HOST_ARCH:-linux-x86_64}/camonitor" "$results/load$rate" "$rate" 2 >/dev/null
    echo "$rate $(cat "$results/load$rate")"
    sed "s/^/thread $rate /" "$results/load$rate.threads"
  done
done >"$results/load"
kill "$repeater"

echo "bench: the example IOC idle, on a timing network and on the simulator's sequence" >&2
bash bench/idleIoc.sh "$build" "$base" "${KEL_IDLE_SECONDS:-8}" $((caPort + 10)) >"$results/idle"

cat "$results/counts" "$results/times" "$results/trap" "$results/irq" "$results/records" "$results/feed" \
  "$results/load" "$results/idle" >"$results/all"
awk '
  function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
  function num(x) { return x == int(x) ? sprintf("%d", x) : sprintf("%.1f", x) }
  $1 == "count" && $2 == "lib" { libIr[$3] = $4 }
  $1 == "count" && $2 == "hand" { handIr[$3] = $4 }
  $1 == "count" && $2 == "plt" { pltIr = $3 }
  $1 == "count" && $2 == "direct" { directIr = $3 }
  $1 == "time" && $2 == "call" { pltT = $3; directT = $4; next }
  $1 == "time" { order[++ops] = $2; libT[$2] = $3; handT[$2] = $4 }
  $1 == "trap" { simT[$2] = $3; openT[$2] = $4; redirectT[$2] = $5; emulateT[$2] = $6; copiedT[$2] = $7 }
  $1 == "trap" && $2 == "read" { steppedT = $8 }
  $1 == "irq" { bareMed[$2] = $3; bareP99[$2] = $4; libMed[$2] = $5; libP99[$2] = $6 }
  $1 == "records" { handlerMed = $2; handlerP99 = $3; recordMed = $4; recordP99 = $5 }
  $1 == "irqbusy" { busyMed[$2] = $5; busyP99[$2] = $6 }
  $1 == "feed" { if ($2 > feedLatest) feedLatest = $2; feedMean += $3; ++feedRuns }
  # idle RATES_NS FIRST LAST NETWORK_NS FIRST LAST SECONDS
  $1 == "idle" { idleRates = $2; idleRatesEv = $4 - $3; idleNet = $5; idleNetEv = $7 - $6; idleS = $8 }
  # rate load OFFERED TAKEN DELIVERED LOST_QUEUE FF PROCESSINGS SHOWN NS CPU_NS RSS0 RSS1 THREADS0 THREADS1
  # ACCESSES, summed over the rounds of a rate
  $2 == "load" {
    if (!($1 in offered)) loads[++nLoads] = $1
    offered[$1] += $3; delivered[$1] += $5; lostQueue[$1] += $6; lostFifo[$1] += $3 - $4
    loadNs[$1] += $10; loadCpu[$1] += $11; loadAccesses[$1] += $16
    rss0 = $12; rss1 = $13; threads0 = $14; threads1 = $15 # of the last run: the top rate in the last round
  }
  # thread RATE NAME NS: the processor time of the threads of that name, summed over the rounds
  $1 == "thread" { threadNs[$2, $3] += $4; if (!(($2, $3) in seenThread)) { seenThread[$2, $3] = 1; names[$2] = names[$2] " " $3 } }
  END {
    print "| measured | against | instructions | ratio (instructions) | ratio (time) |"
    print "|---|---|---:|---:|---:|"
    for (i = 1; i <= ops; ++i) {
      op = order[i]
      printf "| `%s` | hand-written | %s / %s | %s | %s |\n", op, num(libIr[op]), num(handIr[op]),
        ratio(libIr[op], handIr[op]), ratio(libT[op], handT[op])
      logIr += log(libIr[op] / handIr[op]); logT += log(libT[op] / handT[op])
    }
    printf "| all %d register operations, geometric mean | hand-written | | %.2f | %.2f |\n", ops,
      exp(logIr / ops), exp(logT / ops)
    printf "| empty call into a shared object (PLT) | empty call within the program | %s / %s | %s | %s |\n",
      num(pltIr), num(directIr), ratio(pltIr, directIr), ratio(pltT, directT)
    printf "| interrupt delivery, signal scheme, median | bare `sigwait` loop | | | %s |\n",
      ratio(libMed["signal"], bareMed["signal"])
    printf "| interrupt delivery, signal scheme, 99th percentile | bare `sigwait` loop | | | %s |\n",
      ratio(libP99["signal"], bareP99["signal"])
    printf "| interrupt delivery, descriptor scheme, median | bare blocking `read` loop | | | %s |\n",
      ratio(libMed["descriptor"], bareMed["descriptor"])
    printf "| interrupt delivery, descriptor scheme, 99th percentile | bare blocking `read` loop | | | %s |\n",
      ratio(libP99["descriptor"], bareP99["descriptor"])
    printf "| event arrival to the processing of its bound record, median | arrival to the board table listener | | | %s |\n",
      ratio(recordMed, handlerMed)
    printf "| event arrival to the processing of its bound record, 99th percentile | arrival to the board table listener | | | %s |\n",
      ratio(recordP99, handlerP99)
    split("signal descriptor", scheme, " ")
    for (i = 1; i <= 2; ++i) {
      k = scheme[i]
      printf "| interrupt delivery, %s scheme, a second board busy in its handler, median | idle handlers | | | %s |\n",
        k, ratio(busyMed[k], libMed[k])
      printf "| interrupt delivery, %s scheme, a second board busy in its handler, 99th percentile | idle handlers | | | %s |\n",
        k, ratio(busyP99[k], libP99[k])
    }
    split("read write", access, " ")
    what["read"] = "trapped read (`EvrGetSecondsCounter`, simulated board)"
    what["write"] = "trapped writes (`EvrClearDiagCounters`, simulated board)"
    floor["read"] = "one load"; floor["write"] = "two stores"
    for (i = 1; i <= 2; ++i) {
      a = access[i]
      printf "| %s | bare fault, %s carried out in the handler | | | %s |\n", what[a], floor[a],
        ratio(simT[a], emulateT[a])
      printf "| %s | bare fault and single step, %s, address redirected | | | %s |\n", what[a], floor[a],
        ratio(simT[a], redirectT[a])
      printf "| %s | bare fault and single step, %s, page opened and closed | | | %s |\n", what[a], floor[a],
        ratio(simT[a], openT[a])
    }
    printf "| trapped read from the copy page (`addl`, simulated board) | bare fault and single step, one load, address redirected | | | %s |\n",
      ratio(copiedT["read"], redirectT["read"])
    printf "| trapped store from the copy page (`movnti`, simulated board) | bare fault and single step, one store, address redirected | | | %s |\n",
      ratio(copiedT["write"], redirectT["write"] / 2)
    printf "| single-stepped read (a call through the board; before, every access) | bare fault and single step, one load, address redirected | | | %s |\n",
      ratio(steppedT, redirectT["read"])
    # KELSIM_SEQ_LATE_BOUND_NS and KELSIM_SEQ_FEED_PERIOD_NS, in microseconds.
    printf "| simulator'"'"'s feed, 200 kHz to a program draining the FIFO: latest event of five runs | the bound, 1 ms | | | %s |\n",
      ratio(feedLatest, 1000)
    printf "| simulator'"'"'s feed, 200 kHz to a program draining the FIFO: mean lateness | the feed'"'"'s period, 100 us | | | %s |\n",
      ratio(feedRuns ? feedMean / feedRuns : 0, 100)
    for (i = 1; i <= nLoads; ++i) {
      r = loads[i]
      offeredHz[r] = offered[r] / (loadNs[r] / 1e9); processedHz[r] = delivered[r] / (loadNs[r] / 1e9)
      cpuPer[r] = delivered[r] ? loadCpu[r] / delivered[r] : 0
      if (processedHz[r] > peakHz) { peakHz = processedHz[r]; peakRate = r }
    }
    for (i = 1; i <= nLoads; ++i) {
      r = loads[i]
      printf "| example IOC'"'"'s records, %g kHz of FIFO events offered, every round: processed (lost at the FIFO %d, at the records'"'"' queue %d) | offered | | | %s |\n",
        r / 1000, lostFifo[r], lostQueue[r], ratio(delivered[r], offered[r])
    }
    top = loads[nLoads]
    printf "| example IOC'"'"'s records: mean rate offered at %g kHz asked | the peak mean processed rate (at %g kHz) | | | %s |\n",
      top / 1000, peakRate / 1000, ratio(offeredHz[top], peakHz)
    printf "| example IOC'"'"'s records: mean rate processed at %g kHz asked | the peak mean processed rate | | | %s |\n",
      top / 1000, ratio(processedHz[top], peakHz)
    printf "| example IOC'"'"'s records: processor time per processed event at %g kHz asked | at %g kHz | | | %s |\n",
      top / 1000, loads[1] / 1000, ratio(cpuPer[top], cpuPer[loads[1]])
    # Less the accesses of the window, each at the time of the trapped read (ns): what a real board would cost.
    printf "| example IOC'"'"'s records: processor time per processed event at %g kHz asked, less its %.2f trapped accesses per event at the trapped read'"'"'s time | 2.5 us | | | %s |\n",
      top / 1000, delivered[top] ? loadAccesses[top] / delivered[top] : 0,
      ratio(delivered[top] ? (loadCpu[top] - loadAccesses[top] * simT["read"]) / delivered[top] : 0, 2500)
    # The same by thread: the interrupt thread less the trapped accesses, the thread of the board, the Channel
    # Access server event threads, the low callback thread (SCAN "Event"), and all others.
    n = split(names[top], topNames, " "); rest = 0
    for (i = 1; i <= n; ++i) {
      name = topNames[i]; ns = threadNs[top, name]
      if (name ~ /^evrIrq/) ns -= loadAccesses[top] * simT["read"]
      else if (name != "kelEvents" && name != "CAS-event" && name != "cbLow") { rest += ns; continue }
      printf "| example IOC'"'"'s records: processor time per processed event at %g kHz asked, thread `%s`%s | 2.5 us | | | %s |\n",
        top / 1000, name, name ~ /^evrIrq/ ? " less the trapped accesses" : "", ratio(delivered[top] ? ns / delivered[top] : 0, 2500)
    }
    printf "| example IOC'"'"'s records: processor time per processed event at %g kHz asked, every other thread | 2.5 us | | | %s |\n",
      top / 1000, ratio(delivered[top] ? rest / delivered[top] : 0, 2500)
    printf "| example IOC'"'"'s records: resident memory at the end of the %g kHz run | at its start | | | %s |\n", top / 1000,
      ratio(rss1, rss0)
    printf "| example IOC'"'"'s records: threads at the end of the %g kHz run | at its start | | | %s |\n", top / 1000,
      ratio(threads1, threads0)
    printf "| example IOC idle, code 1 at 10 Hz on a timing network (`kelGen`, with its seconds codes): processor time over %d s (%d events of code 1) | the same from `KELSIM_RATES=0x01@10` (%d events) | | | %s |\n",
      idleS, idleNetEv, idleRatesEv, ratio(idleNet, idleRates)
  }' "$results/all"
