# demoIoc.sh - sourced by the tests of clients: boots the example IOC with
# kelDevApp/demo/st.cmd (the example substitutions) on the simulated board
# receiving code 1 at 100 Hz and code 10 at 10 Hz, Channel Access on the
# loopback address on port $port (+1 the repeater), PV Access on $port + 10
# (+11 its searches). Needs work (scriptCheck.sh), ioc, sim, bootDir, dbDir,
# base and port; sets bin and iocPid, and ends the IOC at exit.
bin=$base/bin/${EPICS_HOST_ARCH:-linux-x86_64}
. "$(dirname "${BASH_SOURCE[0]}")/../../kelDevApp/demo/loopback.sh" "$port"
export LSAN_OPTIONS=suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}fast_unwind_on_malloc=0
export TSAN_OPTIONS=${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tsan.supp

mkfifo "$work/stdin"
(cd "$bootDir" && KELSIM_NODES=/dev/kel-sim0 KELSIM_RATES=0x01@100,0x0a@10 KEL_NODE=/dev/kel-sim0 KEL_DB=$dbDir \
  KEL_EPOCH=$(date +%s) exec env LD_PRELOAD="$sim" "$ioc" "$(dirname "${BASH_SOURCE[0]}")/../../kelDevApp/demo/st.cmd") \
  <"$work/stdin" >"$work/ioc.log" 2>&1 &
iocPid=$!
exec 3>"$work/stdin" # the IOC shell's input, held open until the IOC ends
trap 'echo exit >&3; exec 3>&-; wait "$iocPid"; rm -rf "$work"' EXIT

# Up when its records answer through both protocols (at most 30 s); through
# Channel Access alone with KEL_PVA_CLIENTS=0.
up=0
for _ in $(seq 300); do
  "$bin/caget" -w 0.2 KEL:Enable-RB >/dev/null 2>&1 &&
    { [ "${KEL_PVA_CLIENTS:-1}" = 0 ] || "$bin/pvget" -w 0.5 KEL:Enable-RB >/dev/null 2>&1; } && {
    up=1
    break
  }
  kill -0 "$iocPid" 2>/dev/null || break
  sleep 0.1
done
[ $up = 1 ] || { cat "$work/ioc.log"; fail "the IOC does not answer"; exit 1; }
