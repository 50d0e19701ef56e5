#!/usr/bin/env bash
# A program on the simulated board under gdb in batch mode, with the one
# setting that the simulator's manual gives: it stops at its breakpoint, shows
# the value that it read from the board, and ends normally. Both the accesses
# carried out in the fault handler and a stepped one.
#
#   underGdb.sh GDB DEBUGGEE
set -uo pipefail
gdb=$1 debuggee=$2
# LeakSanitizer cannot run under a tracer.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
status=0
for form in plain stepped; do
  out=$("$gdb" -batch -nx -ex 'handle SIGSEGV nostop noprint pass' -ex 'break reached' -ex run \
    -ex 'print value' -ex continue --args "$debuggee" "$form" 2>&1)
  for expect in 'Breakpoint 1, reached' '\$1 = 4711' 'debuggee: board values right' 'exited normally'; do
    if ! grep -q "$expect" <<<"$out"; then
      echo "$form: no '$expect' in:"
      echo "$out"
      status=1
      break
    fi
  done
done
exit $status
