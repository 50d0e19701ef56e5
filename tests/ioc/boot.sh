#!/usr/bin/env bash
# The example IOC booted by iocBoot/iockel/st.cmd on the simulated board:
# both registrars called (help lists the library's commands and the
# console's), dbior's line of the board, the module's version, and what the
# start-up shows: the events that arrived, the data buffers sent and
# received, the status dump, iocInit done.
#   boot.sh <kelIoc> <libkelsim.so> <st.cmd> <folder with envPaths> <CA port>
set -uo pipefail
ioc=$1 sim=$2 script=$3 bootDir=$4 port=$5
. "$(dirname "$0")/../support/scriptCheck.sh"

# Channel Access and PV Access on the loopback address, on ports of this
# test's own (PV Access on the CA port + 10 and + 11).
. "$(dirname "$0")/../../kelDevApp/demo/loopback.sh" "$port"

# Under LeakSanitizer: EPICS Base's own leaks at exit are not the IOC's;
# EPICS Base keeps no frame pointers, so its stacks are unwound the slow way.
export LSAN_OPTIONS=suppressions=$(cd "$(dirname "$0")" && pwd)/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0
# Under ThreadSanitizer: the races within EPICS Base's PV Access server.
export TSAN_OPTIONS=${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/tsan.supp

# After the script's exit the IOC reads these commands, then ends.
printf 'help\nerapiDebugSet 3\nevrEEPROMFixup\nkelVersion\ndbior drvKel 0\n' >"$work/commands"
(cd "$bootDir" && KELSIM_NODES=/dev/kel-sim0 KELSIM_FORM_FACTOR=1 timeout 120 env LD_PRELOAD="$sim" "$ioc" "$script") \
  <"$work/commands" >"$work/out" 2>"$work/err"
status=$?
[ $status -eq 0 ] || fail "st.cmd: exit status $status: $(tail -n 5 "$work/err")"
# The error log (standard error) has iocInit's lines and nothing else.
printf 'Starting iocInit\niocRun: All initialization complete\n' | cmp -s - "$work/err" ||
  fail "the error log: $(cat "$work/err")"

while IFS= read -r line; do
  grep -qxF -- "$line" "$work/out" || fail "st.cmd: no line '$line'"
done <<'EXPECTED'
evr0: 150/333 events received, 150 taken by the interrupt handler
evr0: 333/333 events received, 333 taken by the interrupt handler
evr0: 7 interrupts, 333 events taken by the interrupt handler
  evr0: /dev/kel-sim0 open, descriptor scheme, 7 interrupts, 333 events, 0 FIFO overflows
  code 0x01: 300
  code 0x0a: 30
  code 0x7d: 3
  code 0x01 at 00000000:002d9fb0
evr0: log running, 33 entries from entry 0, stop-log events off
01 Log Code 0000000a, 00000000:00000001
0d Log Code 0000007d, 00000000:000f4242
21 Log Code 0000000a, 00000000:002c4021
Pulse 00 Presc 00000000 Delay 0000000a Width 00000032 Output 1 MAPTRIG ENA
evr0: seconds 00000000, timestamp 002d9fc4
evr0: the board sent a data buffer of 16 bytes
  0000: 62 65 61 6d 20 70 65 72 6d 69 74 3a 20 6f 6e 00 |beam permit: on.|
evr0: data buffer of 16 bytes
  0000: 62 75 6e 63 68 20 70 61 74 74 65 72 6e 20 35 61 |bunch pattern 5a|
Control 88000200: MSEN MAPENA 
IRQ Flag 00000020: DBUF 
DataBufControl 00005010
ERROR: command evrEEPROMFixupCall not supported in Linux.
EXPECTED

# kelVersion gives the version of the one file both builds take it from.
versionFile=$(dirname "$0")/../../configure/CONFIG_DRVKEL_VERSION
version=$(sed -n 's/^DRVKEL_\(MAJOR\|MINOR\|MAINTENANCE\)_VERSION *= *\([0-9]*\)$/\2/p' "$versionFile" | paste -sd.)
[[ $version =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in $versionFile: '$version'"
grep -qxF "drvKel $version" "$work/out" || fail "kelVersion printed no line 'drvKel $version'"

grep -qxE 'evr0: /dev/kel-sim0 open, descriptor [0-9]+, form factor 1, interrupts: descriptor scheme' "$work/out" ||
  fail "st.cmd: the board was not opened"

# help lists the commands of both registrars: the library's, and every one
# of the console's reference (the simulated board's included: it is there).
reference=$(dirname "$0")/../../kelConsoleApp/README.md
commands=$(sed -n 's/^| `\(kel[A-Za-z]*\)` | .*/\1/p' "$reference")
[ -n "$commands" ] || fail "no commands in $reference"
for command in erapiDebugSet evrEEPROMFixup dbLoadRecords $commands; do
  grep -qwF -- "$command" "$work/out" || fail "help lists no $command"
done

finish "IOC boot"
