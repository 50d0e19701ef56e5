// envSequence.h - the timing sequence named in the environment of a program
// that loads the simulator (see kelsimSequence.h).
#ifndef KELSIM_ENVSEQUENCE_H
#define KELSIM_ENVSEQUENCE_H

namespace kelsim {

// Reads KELSIM_EVENTS, KELSIM_EVENT_RATE and KELSIM_RATES and starts the
// thread that feeds the sequence to the boards added so far. Called once,
// when the simulator loads, after the boards of KELSIM_NODES are added.
void sequenceFromEnvironment();

} // namespace kelsim

#endif
