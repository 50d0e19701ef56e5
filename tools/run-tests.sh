#!/usr/bin/env bash
# Set-up, build, and the whole test suite; ends in one pass or fail line.
#
# Stages: the test suite; the suite again under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer; the fuzzers for a
# bounded time (KEL_FUZZ_SECONDS, default 60, on two cores). `--quick` runs
# the first stage only. The build of each later stage (the fuzz targets'
# too) goes on behind the build and tests of the stage before, at the lowest
# priority: on the cores that they leave idle.
#   bash tools/run-tests.sh [--quick | --help]
set -uo pipefail
# --help: the lines above, from the second on, as the usage.
case "${1:-}" in -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1
jobs=$(nproc)
# Most tests wait on the simulated board or an IOC more than they compute:
# two more at once than there are cores.
testJobs=$((jobs + 2))
passed=0 failed=0 stagesFailed=()

setupFailed() {
  echo "0 passed, 1 failed"
  echo "TESTS FAILED: set-up or build failed"
  exit 1
}
bash tools/setup.sh --prepare || setupFailed

# Runs ctest in a build folder and adds its counts to the totals.
runCtest() {
  local name=$1 dir=$2
  shift 2
  local log
  log=$(mktemp)
  echo "=== $name"
  (cd "$dir" && ctest --output-on-failure -j"$testJobs" --timeout 900 "$@") >"$log" 2>&1
  local status=$?
  grep -E '^ *[0-9]+/[0-9]+ Test|tests passed|\*\*\*|Failed|Error' "$log" | grep -v ' Passed ' || true
  local summary total bad
  summary=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$summary" ]; then
    tail -n 40 "$log"
    failed=$((failed + 1))
    stagesFailed+=("$name")
  else
    total=$(echo "$summary" | sed -E 's/.* out of ([0-9]+).*/\1/')
    bad=$(echo "$summary" | sed -E 's/.*, ([0-9]+) tests failed.*/\1/')
    [ "$bad" -eq 0 ] || grep -E -A40 'The following tests FAILED' "$log" | head -n 60
    passed=$((passed + total - bad))
    failed=$((failed + bad))
    { [ "$status" -eq 0 ] && [ "$bad" -eq 0 ]; } || stagesFailed+=("$name")
  fi
  rm -f "$log"
}

# Configures and builds a clang build with the given sanitizer flags, linked
# by lld. The test programs' own code compiles unoptimised, which the
# sanitizers check as closely and which compiles in a third of the time; the
# libraries under test keep the build type's optimisation.
sanitizerBuild() {
  local dir=$1 flags=$2
  shift 2
  mkdir -p "$dir"
  {
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" "-DCMAKE_EXE_LINKER_FLAGS=$flags -fuse-ld=lld" \
      "-DCMAKE_SHARED_LINKER_FLAGS=$flags -fuse-ld=lld" "-DEPICS_BASE=$epicsBase" -DKEL_TEST_FLAGS=-O0 "$@" &&
      cmake --build "$dir" -j"$jobs" ${buildTargets:+--target $buildTargets}
  } >"$dir/build.log" 2>&1
}

# Starts sanitizerBuild in the background at the lowest priority; waiting for
# the job ($!) gives its status.
backgroundBuild() {
  (
    renice -n 19 -p $BASHPID >/dev/null
    sanitizerBuild "$@"
  ) &
}

# Runs fuzz target $1 of build-fuzz for $2 seconds on its corpus and seeds;
# its log is build-fuzz/$1.log.
runFuzzer() {
  local target=$1 seconds=$2 corpus=build-fuzz/corpus/$1 seeds=build-fuzz/seeds/$1
  mkdir -p "$corpus" "$seeds"
  [ -d "fuzz/seeds/$target" ] && cp fuzz/seeds/"$target"/* "$seeds"/
  ASAN_OPTIONS=$asanOptions build-fuzz/fuzz/"$target" -handle_segv=0 \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 -artifact_prefix=build-fuzz/ "$corpus" "$seeds" >build-fuzz/"$target".log 2>&1
}

# Counts stage $1 failed for its build in folder $2.
buildFailed() {
  echo "=== $1: build failed"
  tail -n 40 "$2/build.log"
  failed=$((failed + 1))
  stagesFailed+=("$1")
}

epicsBase=$(bash tools/epicsBase.sh)
# The access trap owns SIGSEGV; the byte-order cross build, the symbol check
# and static analysis are the same in every build: built and run once. The
# soak checks the IOC's memory, threads and losses over time as it is built
# to run; the sanitizers watch the same close, reopen and event paths in the
# board table's and the device support's own tests.
skip='^(abi|static|byteOrder|soak)\.'
asan="-fsanitize=address,undefined -fno-sanitize=vptr,function -fno-omit-frame-pointer"
asanOptions=handle_segv=0:allow_user_segv_handler=1
if [ $quick = 0 ]; then
  backgroundBuild build-asan "$asan" -DKEL_BUILD_ONCE_TESTS=OFF
  asanBuild=$!
fi
if ! bash tools/setup.sh; then
  wait
  setupFailed
fi
runCtest "tests" build

if [ $quick = 0 ]; then
  wait $asanBuild
  asanBuilt=$?
  backgroundBuild build-tsan "-fsanitize=thread" -DKEL_BUILD_ONCE_TESTS=OFF
  tsanBuild=$!
  if [ $asanBuilt = 0 ]; then
    ASAN_OPTIONS=$asanOptions:detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      runCtest "tests under ASan+UBSan" build-asan -E "$skip"
  else
    buildFailed "ASan+UBSan" build-asan
  fi

  wait $tsanBuild
  tsanBuilt=$?
  fuzzSeconds=${KEL_FUZZ_SECONDS:-60}
  inputTargets=(fuzzLinks fuzzConsole fuzzSettings fuzzCodes)
  # The libraries too are built for coverage, so that the fuzzers see the
  # paths that an input takes through them.
  buildTargets="fuzzOps ${inputTargets[*]}" backgroundBuild build-fuzz "$asan -fsanitize=fuzzer-no-link" -DKEL_FUZZ=ON
  fuzzBuild=$!
  if [ $tsanBuilt = 0 ]; then
    TSAN_OPTIONS=halt_on_error=1 runCtest "tests under TSan" build-tsan -E "$skip"
  else
    buildFailed "TSan" build-tsan
  fi

  # Two lanes, one a core, for KEL_FUZZ_SECONDS (default 60): the
  # operations fuzzer for the whole time beside the four fuzzers of what
  # people type and write, a quarter of the time each.
  echo "=== fuzzing"
  if wait $fuzzBuild; then
    bash fuzz/makeSeeds.sh fuzz/fuzzOps.cpp build-fuzz/seeds/fuzzOps >/dev/null
    rm -f build-fuzz/*.log
    runFuzzer fuzzOps "$fuzzSeconds" &
    opsLane=$!
    for target in "${inputTargets[@]}"; do
      runFuzzer "$target" $((fuzzSeconds >= ${#inputTargets[@]} ? fuzzSeconds / ${#inputTargets[@]} : 1))
    done
    wait $opsLane
    for target in fuzzOps "${inputTargets[@]}"; do
      log=build-fuzz/$target.log
      if grep -q '^Done' "$log" 2>/dev/null; then
        echo "$target: $(grep -E 'stat::number_of_executed_units' "$log" | tail -n 1 | sed -E 's/.*: *//') runs"
        passed=$((passed + 1))
      else
        echo "$target:"
        tail -n 40 "$log"
        failed=$((failed + 1))
        stagesFailed+=("fuzzing $target")
      fi
    done
  else
    buildFailed "fuzzing" build-fuzz
  fi
fi

echo "$passed passed, $failed failed"
if [ "$failed" -ne 0 ] || [ ${#stagesFailed[@]} -ne 0 ]; then
  echo "TESTS FAILED: ${stagesFailed[*]}"
  exit 1
fi
echo "TESTS PASSED"
