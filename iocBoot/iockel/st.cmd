#!../../bin/linux-x86_64/kelIoc
# st.cmd - the example IOC's start-up on a board, the one to copy for a real board.
#
# On the simulated board:   bash tools/run-main-job.sh
# On a real board:          cd iocBoot/iockel && KEL_NODE=/dev/<node> ../../bin/linux-x86_64/kelIoc st.cmd
#                           after dropping the lines under "Simulated board only".
#
# The timing sequence here has three event codes:
#   0x01  100 Hz  stored in the FIFO; triggers pulse generator 0
#   0x0a   10 Hz  stored in the FIFO and the log; latches the timestamp
#   0x7d    1 Hz  stored in the FIFO and the log
# 'kelHelp' lists every command of the board, 'kelHelp <command>' explains one.

# Stop at the first command that fails.
on error break

< envPaths

cd "${TOP}"

## Register all support components
dbLoadDatabase "dbd/kelIoc.dbd"
kelIoc_registerRecordDeviceDriver pdbbase

# The IOC owns the board: it takes it over, so that the enables a run killed
# with the board open left behind never make this one a guest; a diagnostic
# program beside it opens the node without takeover.
kelOpen evr0 $(KEL_NODE=/dev/kel-sim0) takeover

# Mapping RAM 0: what the board does with each event code.
kelMapAction evr0 0 0x01 fifo 1
kelSetPulseMap evr0 0 0x01 0 -1 -1
kelMapAction evr0 0 0x0a fifo 1
kelMapAction evr0 0 0x0a log 1
kelMapAction evr0 0 0x0a latch 1
kelMapAction evr0 0 0x7d fifo 1
kelMapAction evr0 0 0x7d log 1
kelDumpMapRam evr0 0

# A link that carries its seconds (0x70 a 0, 0x71 a 1, most significant
# first, and 0x7d at the start of each second) sets the board's counters
# with
#   kelMapAction evr0 0 0x70 sec0 1
#   kelMapAction evr0 0 0x71 sec1 1
#   kelMapAction evr0 0 0x7d rests 1
# and gives the IOC its current time with the records of
# kelLinkTime.template, as kelDevApp/demo/st.cmd loads them. The simulated
# sequence below carries no seconds.

# Pulse generator 0: 10 ticks after its trigger, 50 ticks wide, triggered by
# the mapping RAM (polarity mapReset mapSet mapTrigger enable).
kelSetPulseParams evr0 0 0 10 50
kelSetPulseProperties evr0 0 0 0 0 1 1

# Front-panel output 0 gets map code 0x0000: the board's code of the signal
# wanted on it (look it up in the board's list of map codes).
kelSetFPOutMap evr0 0 0x0000

# Interrupts: the board's handler takes the events out of the FIFO.
kelIrqEnable evr0 IRQEN|EVENT|FF

# Switch on: an empty log that runs, mapping RAM 0, the receiver, the outputs.
kelClearLog evr0
kelLogEnable evr0 1
kelMapRamEnable evr0 0 1
kelEnable evr0 1
kelOutputEnable evr0 1

# Simulated board only: three seconds of the timing sequence (333 events),
# then 20 ticks more, which the pulse of the last 0x01 rises in.
kelSimSequence evr0 333 0x01@100 0x0a@10 0x7d@1
kelSimClock evr0 20

# What arrived.
kelIrqShow evr0 4
kelLogState evr0
kelDumpLog evr0
kelDumpPulses evr0 1
kelCounters evr0

# Data buffers on the link: one sent, one received.
kelDBufSend evr0 "beam permit: on"
# Simulated board only: what went out on the link.
kelSimSent evr0
kelDBufReceive evr0 1
# Simulated board only: a buffer arrives from the link.
kelSimDataBuf evr0 "bunch pattern 5a"
kelDBufShow evr0
kelDumpStatus evr0

cd "${TOP}/iocBoot/${IOC}"
iocInit
exit
