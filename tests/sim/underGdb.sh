#!/usr/bin/env bash
# A program on the simulated board under gdb in batch mode, with the setting
# and the commands that the simulator's manual gives: it stops at its
# breakpoints, continues from a breakpoint on a register load, steps over
# accesses, prints registers, and ends normally.
#
#   underGdb.sh GDB DEBUGGEE HELPER
set -uo pipefail
gdb=$1 debuggee=$2 helper=$3
here=$(cd "$(dirname "$0")" && pwd)
# LeakSanitizer cannot run under a tracer.
export ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0"
status=0
# The line of main's own access, and the one after it.
own=$(grep -n "an access of main's own" "$here/debuggee.cpp" | cut -d: -f1)
raw=$(printf '%d' 0x67120000) # 4711 in the board's byte order, loaded as it lies (-raw)

# session NAME FORM EXPECTED... -- GDB COMMANDS...
session() {
  local name=$1 form=$2
  shift 2
  local expects=()
  while [ "$1" != -- ]; do
    expects+=("$1")
    shift
  done
  shift
  local args=(-batch -nx -ex 'handle SIGSEGV nostop noprint pass' -ex "source $helper")
  for c in "$@"; do args+=(-ex "$c"); done
  local out
  out=$(timeout 120 "$gdb" "${args[@]}" --args "$debuggee" "$form" 2>&1)
  for expect in "${expects[@]}" 'debuggee: board values right' 'exited normally'; do
    if ! grep -q -- "$expect" <<<"$out"; then
      echo "$name: no '$expect' in:"
      echo "$out"
      status=1
      return
    fi
  done
}

for form in plain stepped; do
  session "$form" "$form" 'Breakpoint 1, reached' '\$1 = 4711' -- 'break reached' run 'print value' continue
done
# The first instruction of EvrGetFormFactor is a register load: gdb steps
# over its breakpoint there as the access faults.
session "continue from a load" plain 'Breakpoint 1, EvrGetFormFactor' 'Breakpoint 2, reached' -- \
  'break EvrGetFormFactor' 'break reached' run continue continue
session "stepi over a load" plain "#0  .*EvrGetFormFactor" "\$1 = \\(1\\|true\\)" "Breakpoint 2, reached" -- \
  'break EvrGetFormFactor' 'break reached' run kelsim-stepi frame 'print $pc > (char *) EvrGetFormFactor' continue \
  continue
session "next over main's own access" plain "debuggee.cpp:$((own + 1))" 'Cannot access memory' '\$1 = 4711' -- \
  "break debuggee.cpp:$own" run kelsim-next 'info line *$pc' 'print regs->SecondsCounter' \
  'kelsim-print regs->SecondsCounter' continue
# Registers in host order, as erapi.h returns them (a 32-bit and a 16-bit
# one), or as a load sees the board's bytes with -raw; a data buffer's bytes
# as they lie either way, as the library copies them.
session "host order and raw words" plain '\$1 = 4711' "\$2 = $raw" '\$3 = 63' '\$4 = 16128' '\$5 = 0x64636261' \
  '\$6 = 0x64636261' -- 'break reached' run 'kelsim-print regs->SecondsCounter' \
  'kelsim-print -raw regs->SecondsCounter' 'kelsim-print regs->FPOutMap[1]' 'kelsim-print -raw regs->FPOutMap[1]' \
  'kelsim-print/x regs->Databuf[0]' 'kelsim-print/x -raw regs->Databuf[0]' continue
# gdb's own next over that access runs on to the end, with the line that
# says so.
session "gdb's next over main's own access" plain "kelsim: a debugger's breakpoint on the access at 0x" -- \
  "break debuggee.cpp:$own" run next
# The whole register file is larger than gdb's max-value-size; gdb goes on
# after it.
session "print the whole window" plain '\$1 = {Status = ' '\$2 = 0x1267' 'Breakpoint -' -- \
  'break reached' run 'kelsim-print *regs' 'kelsim-print/x regs->SecondsCounter' kelsim-next continue
exit $status
