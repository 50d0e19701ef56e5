#!/usr/bin/env bash
# Set-up, build, and the main job: the startup script tools/kelShell/st.cmd
# in kelShell, on a simulated board that the simulator (loaded with
# LD_PRELOAD) puts behind /dev/kel-sim0.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
export KELSIM_NODES=/dev/kel-sim0 KELSIM_FORM_FACTOR=1 KEL_NODE=/dev/kel-sim0
LD_PRELOAD=$PWD/build/kelApp/sim/libkelsim.so exec build/tools/kelShell/kelShell tools/kelShell/st.cmd
