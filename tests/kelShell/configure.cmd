# configure.cmd - a board configured by a script, as a startup script does;
# the test checks every setting on the board. Either form of a command line
# works: words, or a call with its arguments in parentheses.
on error break
kelMapAction evr0 1 0x30 fifo 1
kelMapAction evr0 1 0x30 log 1
kelSetPulseMap evr0 1 0x30 -1 6 -1
kelSetPulseParams evr0 6 0 0 1000
kelSetPulseProperties evr0 6 0 0 1 0 1
kelSetUnivOutMap("evr0", 3, 0x3f)
kelIrqEnable evr0 IRQEN|EVENT
kelMapRamEnable evr0 1 1
kelEnable evr0 1
kelOutputEnable evr0 1
