// opList.h - every register operation of erapi.h once, as the benchmarks
// call it: KEL_BENCH_OPS(X) expands X(name, (arguments), starting state)
// for each. The arguments choose the path that is measured (an index in
// range, a buffer that is copied); they name p, the window, and the
// caller's records of ops.h. The state is a kelbench::State. The test
// abi.OperationList checks that the rows are the register operations of
// kelApp/src/erapiOps.h, each once.
#ifndef KEL_BENCH_OPLIST_H
#define KEL_BENCH_OPLIST_H

// Drives the declarations, types and table of the benchmarks from one list, so a new row needs
// both a library function and a hand-written one of the same type. The inner parentheses keep an
// argument list together as one macro argument, and X writes it straight after the name to form
// the call: the row (EvrGetPulsePresc, (p, 3), Board) gives EvrGetPulsePresc(p, 3) in lib() and
// handEvrGetPulsePresc(p, 3) in hand(). Names such as p, rxBuf and kTxBytes are looked up only
// where X places the arguments, so handOps.h, which drops them, can expand the list without ops.h.
// Row order becomes the order of kOps.
#define KEL_BENCH_OPS(X)                                                                                     \
  X(EvrGetFormFactor, (p), Board)                                                                            \
  X(EvrEnable, (p, 1), Board)                                                                                \
  X(EvrGetEnable, (p), Board)                                                                                \
  X(EvrOutputEnable, (p, 1), Board)                                                                          \
  X(EvrEnableEventForwarding, (p, 1), Board)                                                                 \
  X(EvrGetEventForwarding, (p), Board)                                                                       \
  X(EvrGetViolation, (p, 1), Board)                                                                          \
  X(EvrMapRamEnable, (p, 1, 1), Board)                                                                       \
  X(EvrSetPulseMap, (p, 0, 1, 2, 3, 4), Board)                                                               \
  X(EvrClearPulseMap, (p, 0, 1, 2, 3, 4), Board)                                                             \
  X(EvrSetFIFOEvent, (p, 0, 1, 1), Board)                                                                    \
  X(EvrSetLatchEvent, (p, 0, 1, 1), Board)                                                                   \
  X(EvrSetLedEvent, (p, 0, 1, 1), Board)                                                                     \
  X(EvrSetForwardEvent, (p, 0, 1, 1), Board)                                                                 \
  X(EvrSetLogEvent, (p, 0, 1, 1), Board)                                                                     \
  X(EvrSetLogStopEvent, (p, 0, 1, 1), Board)                                                                 \
  X(EvrSetSec0Event, (p, 0, 1, 1), Board)                                                                    \
  X(EvrSetSec1Event, (p, 0, 1, 1), Board)                                                                    \
  X(EvrSetTimestampClockEvent, (p, 0, 1, 1), Board)                                                          \
  X(EvrSetResetTimestampEvent, (p, 0, 1, 1), Board)                                                          \
  X(EvrSetResetPrescalerEvent, (p, 0, 1, 1), Board)                                                          \
  X(EvrSetHeartbeatEvent, (p, 0, 1, 1), Board)                                                               \
  X(EvrGetMapIntEvent, (p, 0, 1), Board)                                                                     \
  X(EvrGetMapPulseTrigger, (p, 0, 1), Board)                                                                 \
  X(EvrGetMapPulseSet, (p, 0, 1), Board)                                                                     \
  X(EvrGetMapPulseClear, (p, 0, 1), Board)                                                                   \
  X(EvrDumpMapRam, (p, 0), Board)                                                                            \
  X(EvrSetPulseParams, (p, 3, 1, 100, 50), Board)                                                            \
  X(EvrGetPulsePresc, (p, 3), Board)                                                                         \
  X(EvrGetPulseDelay, (p, 3), Board)                                                                         \
  X(EvrGetPulseWidth, (p, 3), Board)                                                                         \
  X(EvrSetPulseProperties, (p, 3, 0, 1, 1, 1, 1), Board)                                                     \
  X(EvrGetPulseProperties, (p, 3), Board)                                                                    \
  X(EvrDumpPulses, (p, 32), Board)                                                                           \
  X(EvrSetPrescalerPolarity, (p, 1), Board)                                                                  \
  X(EvrSetPrescaler, (p, 2, 125), Board)                                                                     \
  X(EvrGetPrescaler, (p, 2), Board)                                                                          \
  X(EvrSetPrescalerTrig, (p, 2, 0x5), Board)                                                                 \
  X(EvrGetPrescalerTrig, (p, 2), Board)                                                                      \
  X(EvrSetDBusTrig, (p, 2, 0x5), Board)                                                                      \
  X(EvrGetDBusTrig, (p, 2), Board)                                                                           \
  X(EvrSetFPOutMap, (p, 3, 0x3F), Board)                                                                     \
  X(EvrGetFPOutMap, (p, 3), Board)                                                                           \
  X(EvrDumpFPOutMap, (p, 32), Board)                                                                         \
  X(EvrSetUnivOutMap, (p, 5, 0x3F), Board)                                                                   \
  X(EvrGetUnivOutMap, (p, 5), Board)                                                                         \
  X(EvrDumpUnivOutMap, (p, 32), Board)                                                                       \
  X(EvrSetTBOutMap, (p, 9, 0x3F), Board)                                                                     \
  X(EvrGetTBOutMap, (p, 9), Board)                                                                           \
  X(EvrDumpTBOutMap, (p, 64), Board)                                                                         \
  X(EvrSetExtEvent, (p, 2, 0x41, 1, 0), Board)                                                               \
  X(EvrGetExtEventCode, (p, 2), Board)                                                                       \
  X(EvrGetFPInMap, (p, 2), Board)                                                                            \
  X(EvrSetBackEvent, (p, 2, 0x42, 1, 0), Board)                                                              \
  X(EvrSetBackDBus, (p, 2, 0x11), Board)                                                                     \
  X(EvrSetExtEdgeSensitivity, (p, 2, 1), Board)                                                              \
  X(EvrSetExtLevelSensitivity, (p, 2, 1), Board)                                                             \
  X(EvrCMLEnable, (p, 1, 1), Board)                                                                          \
  X(EvrSetCMLMode, (p, 1, 0x0400), Board)                                                                    \
  X(EvrGetCMLControl, (p, 1), Board)                                                                         \
  X(EvrSetFineDelay, (p, 1, 77), Board)                                                                      \
  X(EvrGetFineDelay, (p, 1), Board)                                                                          \
  X(EvrGetGPIOIn, (p), Board)                                                                                \
  X(EvrSetGPIOOut, (p, 0x10), Board)                                                                         \
  X(EvrGetGPIOOut, (p), Board)                                                                               \
  X(EvrSetGPIODir, (p, 0xFF), Board)                                                                         \
  X(EvrGetGPIODir, (p), Board)                                                                               \
  X(EvrUnivDlyEnable, (p, 1, 1), Board)                                                                      \
  X(EvrUnivDlySetDelay, (p, 1, 0x123, 0x2A5), Board)                                                         \
  X(EvrGetFIFOEvent, (p, &fifoEvent), Board)                                                                 \
  X(EvrClearFIFO, (p), Board)                                                                                \
  X(EvrDumpFIFO, (p), FifoEmpty)                                                                             \
  X(EvrClearLog, (p), Board)                                                                                 \
  X(EvrEnableLog, (p, 1), Board)                                                                             \
  X(EvrGetLogState, (p), Board)                                                                              \
  X(EvrEnableLogStopEvent, (p, 1), Board)                                                                    \
  X(EvrGetLogStopEvent, (p), Board)                                                                          \
  X(EvrGetLogEntries, (p), Board)                                                                            \
  X(EvrGetLogStart, (p), Board)                                                                              \
  X(EvrDumpLog, (p), Board)                                                                                  \
  X(EvrGetSecondsCounter, (p), Board)                                                                        \
  X(EvrGetTimestampCounter, (p), Board)                                                                      \
  X(EvrGetTimestampLatch, (p), Board)                                                                        \
  X(EvrGetSecondsLatch, (p), Board)                                                                          \
  X(EvrSetTimestampDBus, (p, 1), Board)                                                                      \
  X(EvrSetTimestampDivider, (p, 125), Board)                                                                 \
  X(EvrGetTimestampDivider, (p), Board)                                                                      \
  X(EvrGetFracDiv, (p), Board)                                                                               \
  X(EvrSetFracDiv, (p, 0x0891C), Board)                                                                      \
  X(EvrGetDBufStatus, (p), Board)                                                                            \
  X(EvrSetDBufMode, (p, 1), Board)                                                                           \
  X(EvrReceiveDBuf, (p, 1), Board)                                                                           \
  X(EvrGetDBuf, (p, rxBuf, EVR_DBUF_BYTES), Board)                                                           \
  X(EvrGetTxDBufStatus, (p), Board)                                                                          \
  X(EvrSetTxDBufMode, (p, 1), Board)                                                                         \
  X(EvrSendTxDBuf, (p, txBuf, kTxBytes), Board)                                                              \
  X(EvrGetIrqFlags, (p), Board)                                                                              \
  X(EvrClearIrqFlags, (p, EVR_IRQ_EVENT), Board)                                                             \
  X(EvrGetIrqEnable, (p), Board)                                                                             \
  X(EvrIrqEnable, (p, EVR_IRQ_IRQEN | EVR_IRQ_EVENT), Board)                                                 \
  X(EvrSetPulseIrqMap, (p, 0x3), Board)                                                                      \
  X(EvrGetPulseIrqMap, (p), Board)                                                                           \
  X(EvrEnableDiagCounters, (p, 1), Board)                                                                    \
  X(EvrGetDiagEnable, (p), Board)                                                                            \
  X(EvrClearDiagCounters, (p), Board)                                                                        \
  X(EvrGetDiagCounter, (p, 3), Board)                                                                        \
  X(EvrGetStatus, (p), Board)                                                                                \
  X(EvrGetControl, (p), Board)                                                                               \
  X(EvrDumpStatus, (p), Board)                                                                               \
  X(EvrDumpHex, (p), Board)

#endif
