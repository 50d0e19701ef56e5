#!/bin/bash
# vcd-picture.sh - the picture of the simulated board's outputs in the
# simulator's manual: kelShell on a simulated board triggers pulse generator 0
# (delay 10, width 50) twice and sets and resets generator 1, kelSimVcd writes
# the dump, GTKWave opens it on a virtual screen and the screen is grabbed.
#
#   bash tools/vcd-picture.sh [build] [picture]
#
# Needs the build (default build/) and Debian's gtkwave, xvfb, x11-apps and
# netpbm (tools/setup.sh installs them). Writes kelSimApp/wave.png unless a
# picture is named.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
picture=${2:-kelSimApp/wave.png}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cat >"$work/pulses.cmd" <<'EOF'
kelOpen evr0 /dev/kel-sim0
kelSetPulseMap evr0 0 0x01 0 -1 -1
kelSetPulseMap evr0 0 0x02 -1 1 -1
kelSetPulseMap evr0 0 0x03 -1 -1 1
kelSetPulseParams evr0 0 0 10 50
kelSetPulseProperties evr0 0 0 0 0 1 1
kelSetPulseProperties evr0 1 0 1 1 0 1
kelSetFPOutMap evr0 0 0x0000
kelSetFPOutMap evr0 1 0x0001
kelSetUnivOutMap evr0 0 0x003e
kelMapRamEnable evr0 0 1
kelEnable evr0 1
kelSimClock evr0 40
kelSimReceive evr0 0x01
kelSimClock evr0 20
kelSimReceive evr0 0x02
kelSimClock evr0 80
kelSimReceive evr0 0x01
kelSimClock evr0 60
kelSimReceive evr0 0x03
kelSimClock evr0 40
kelSimVcd evr0 0
EOF
LD_PRELOAD="$build/kelSimApp/src/libkelsim.so" KELSIM_NODES=/dev/kel-sim0 KELSIM_VCD="$work/board.vcd" \
  "$build/tools/kelShell/kelShell" "$work/pulses.cmd" >"$work/shell.log" 2>&1 ||
  { cat "$work/shell.log"; exit 1; }

cat >"$work/view.tcl" <<'EOF'
gtkwave::addSignalsFromList [list board0.pulse0 board0.fp0 board0.pulse1 board0.fp1 board0.univ0]
gtkwave::/Time/Zoom/Zoom_Full
EOF
# GTKWave has no way to say that it has drawn: the grab waits a few seconds.
cd "$work"
xvfb-run -a -s "-screen 0 1000x320x24" bash -c '
  gtkwave -S view.tcl --rcvar "initial_window_width 1000" --rcvar "initial_window_height 320" \
    --rcvar "splash_disable on" board.vcd >gtkwave.log 2>&1 &
  sleep 5
  xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng >wave.png
  kill $!'
cd - >/dev/null
cp "$work/wave.png" "$picture"
echo "vcd-picture: $picture"
