#!/usr/bin/env bash
# Set-up, build, and the main job: the example IOC (kelIocApp) booted by its
# startup script iocBoot/iockel/st.cmd on a simulated board that the
# simulator (loaded with LD_PRELOAD) puts behind /dev/kel-sim0. The script
# programs the board, lets it receive a timing sequence, shows what arrived,
# runs iocInit and exits; the IOC then ends by itself. Then the same IOC with
# the board's records (kelDevApp's templates) on a simulated board receiving
# a timing sequence, watched through Channel Access: events arriving with the
# board's timestamps, and a pulse generator's settings changed by caput.
#   bash tools/run-main-job.sh [--help | CA port]
# Channel Access and PV Access on the loopback address only: with a port, CA
# on it (+1 its repeater) and PV Access on the port + 10 (TCP) and + 11 (UDP
# searches); without one, on the site's ports (EPICS_CA_SERVER_PORT,
# EPICS_CA_REPEATER_PORT, EPICS_PVA_SERVER_PORT, EPICS_PVA_BROADCAST_PORT),
# EPICS's own (5064, 5065, 5075, 5076) where the environment names none.
set -euo pipefail
# --help: the lines above, from the second on, as the usage.
case "${1:-}" in -h | --help) awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; exit 0 ;; esac
cd "$(dirname "$0")/.."
bash tools/setup.sh
top=$PWD
export KELSIM_NODES=/dev/kel-sim0 KELSIM_FORM_FACTOR=1 KEL_NODE=/dev/kel-sim0
# Channel Access and PV Access on this host only (the first boot serves PV
# Access too), on the main job's ports.
port=${1:-}
. kelDevApp/demo/loopback.sh "$port"
# The IOC's top folder in the build: dbd/kelIoc.dbd and iocBoot/iockel/envPaths.
(cd build/iocTop/iocBoot/iockel &&
  LD_PRELOAD=$top/build/kelSimApp/src/libkelsim.so "$top/build/kelIocApp/src/kelIoc" "$top/iocBoot/iockel/st.cmd" \
    </dev/null)
echo
echo "=== the board's records, through Channel Access"
unset KELSIM_FORM_FACTOR
bash kelDevApp/demo/mainJob.sh build/kelIocApp/src/kelIoc build/kelSimApp/src/libkelsim.so build/iocTop/iocBoot/iockel \
  kelDevApp/Db "$(bash tools/epicsBase.sh)" ${port:+"$port"}
