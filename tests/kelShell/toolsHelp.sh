#!/usr/bin/env bash
# Every tool takes --help: it prints its usage on standard output, exits 0
# and does nothing else (no build, no IOC, no Channel Access). The scripts
# run from a copy in an empty tree, where anything but their usage fails.
#   toolsHelp.sh <source tree> <kelShell> <kelGen>
set -uo pipefail
top=$1 shell=$2 gen=$3
. "$(dirname "$0")/../support/scriptCheck.sh"
mkdir -p "$work/tree/tools" "$work/tree/kelDevApp/demo"
for f in tools/run-main-job.sh tools/run-network-demo.sh tools/run-tests.sh kelDevApp/demo/mainJob.sh \
  kelDevApp/demo/pulseEvents.py; do
  cp "$top/$f" "$work/tree/$f"
done

# tool | the usage line it prints
check() {
  local name=$1 want=$2
  shift 2
  timeout 20 "$@" >"$work/out" 2>"$work/err"
  local status=$?
  [ $status -eq 0 ] || fail "$name --help: exit status $status: $(head -n 3 "$work/err")"
  [ -s "$work/err" ] && fail "$name --help wrote to standard error: $(head -n 3 "$work/err")"
  grep -qF -- "$want" "$work/out" || fail "$name --help: no '$want' in: $(head -n 5 "$work/out")"
}
check kelShell "usage: kelShell [-d dbd]... [script]" "$shell" --help
check kelGen "usage: kelGen network (--rates" "$gen" --help
check pulseEvents.py "usage: pulseEvents.py [-h] [prefix]" env -u PYTHONPATH python3 "$work/tree/kelDevApp/demo/pulseEvents.py" --help
check run-main-job.sh "bash tools/run-main-job.sh [" bash "$work/tree/tools/run-main-job.sh" --help
check run-network-demo.sh "bash tools/run-network-demo.sh [" bash "$work/tree/tools/run-network-demo.sh" --help
check run-tests.sh "bash tools/run-tests.sh [--quick | --help]" bash "$work/tree/tools/run-tests.sh" --help
check mainJob.sh "mainJob.sh --help" bash "$work/tree/kelDevApp/demo/mainJob.sh" --help
finish "tools' --help"
