# stops.cmd - a script with a bad line: the shell stops there.
on error break
kelForward evr0 1
kelSetPulseParams evr0 0 0 10
kelSetPulseParams evr0 0 0 10 50
