// ops.h - the operations of the driver library and of the simulated board,
// reached through the dynamic linker: the shell links neither, as an IOC
// links no driver of its own.
#ifndef KEL_SHELL_OPS_H
#define KEL_SHELL_OPS_H

#include "erapi.h"
#include "kelsimDataBuf.h"
#include "kelsimEvents.h"
#include "kelsimIrq.h"
#include "kelsimPulse.h"
#include "kelsimSequence.h"

namespace kelshell {

// The library's operations that the console commands call.
#define KEL_LIBRARY_OPS(X)                                                                                   \
  X(EvrOpen)                                                                                                 \
  X(EvrClose)                                                                                                \
  X(EvrGetFormFactor) X(EvrEnable) X(EvrOutputEnable) X(EvrEnableEventForwarding) X(EvrGetViolation)         \
      X(EvrMapRamEnable) X(EvrSetPulseMap) X(EvrClearPulseMap) X(EvrSetFIFOEvent) X(EvrSetLatchEvent)        \
          X(EvrSetLedEvent) X(EvrSetForwardEvent) X(EvrSetLogEvent) X(EvrSetLogStopEvent) X(EvrDumpMapRam)   \
              X(EvrSetPulseParams) X(EvrGetPulsePresc) X(EvrGetPulseDelay) X(EvrGetPulseWidth)               \
                  X(EvrSetPulseProperties) X(EvrDumpPulses) X(EvrSetFPOutMap) X(EvrSetUnivOutMap)            \
                      X(EvrSetTBOutMap) X(EvrDumpFPOutMap) X(EvrDumpUnivOutMap) X(EvrDumpTBOutMap)           \
                          X(EvrGetFIFOEvent) X(EvrClearFIFO) X(EvrDumpFIFO) X(EvrClearLog) X(EvrEnableLog)   \
                              X(EvrGetLogState) X(EvrEnableLogStopEvent) X(EvrGetLogStopEvent) X(            \
                                  EvrGetLogEntries) X(EvrGetLogStart) X(EvrDumpLog) X(EvrGetSecondsCounter)  \
                                  X(EvrGetTimestampCounter) X(EvrGetTimestampLatch) X(EvrGetSecondsLatch)    \
                                      X(EvrGetDBufStatus) X(EvrSetDBufMode) X(EvrReceiveDBuf) X(EvrGetDBuf)  \
                                          X(EvrGetTxDBufStatus) X(EvrSetTxDBufMode) X(EvrSendTxDBuf)         \
                                              X(EvrGetIrqFlags) X(EvrClearIrqFlags) X(EvrGetIrqEnable)       \
                                                  X(EvrIrqEnable) X(EvrIrqAssignHandler) X(EvrIrqHandled)    \
                                                      X(EvrIrqFdAssignHandler) X(EvrIrqFdHandled)            \
                                                          X(EvrEnableDiagCounters) X(EvrClearDiagCounters)   \
                                                              X(EvrGetDiagCounter) X(EvrDumpStatus)          \
                                                                  X(EvrDumpHex)

// The simulated board's operations that the simulator's commands call.
#define KEL_SIM_OPS(X)                                                                                       \
  X(kelsim_node_board)                                                                                       \
  X(kelsim_fifo_count)                                                                                       \
  X(kelsim_irq_get_state) X(kelsim_seq_list) X(kelsim_seq_rates) X(kelsim_seq_receive) X(kelsim_read_codes)  \
      X(kelsim_receive_buffer) X(kelsim_pulse_advance) X(kelsim_advance_counters) X(kelsim_pulse_clock)      \
          X(kelsim_sent_buffer) X(kelsim_transmit_done)

#define KEL_OP_FIELD(name) decltype(&::name) name;
struct LibraryOps {
  KEL_LIBRARY_OPS(KEL_OP_FIELD)
};
struct SimOps {
  KEL_SIM_OPS(KEL_OP_FIELD)
};
#undef KEL_OP_FIELD

// The library's operations, resolved by resolveLibrary.
extern LibraryOps lib;
// The simulator's, resolved by resolveSim; valid only when simAvailable().
extern SimOps sim;

// Resolves every operation of the library loaded as handle. Returns the name
// of the first one missing, or nullptr when all are there.
const char *resolveLibrary(void *handle);
// Looks for the simulated board in the process (linked, or loaded with
// LD_PRELOAD); true if all its operations are there.
bool resolveSim();
bool simAvailable();

} // namespace kelshell

#endif
