#!/usr/bin/env bash
# The operator screens (kelDevApp/op/bob) against the example IOC: every PV
# that each screen names, with the example's macros, is a record of the IOC
# of the type its widget needs (screens.py).
#   screens.sh <kelIoc> <libkelsim.so> <IOC's iocBoot/iockel> <templates folder> <EPICS Base> <CA port>
set -uo pipefail
ioc=$1 sim=$2 bootDir=$3 dbDir=$4 base=$5 port=$6
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../support/scriptCheck.sh"
. "$here/demoIoc.sh"

env -u LD_PRELOAD /usr/bin/python3 "$here/screens.py" "$here/../../kelDevApp/op/bob" "$dbDir/kelExample.substitutions" \
  "$bin/caget" "$bin/cainfo" >"$work/out" 2>&1 || fail "the screens: $(cat "$work/out")"
tail -n 1 "$work/out"
[ $failed -eq 0 ] || cat "$work/ioc.log"
finish "Operator screens"
