// erapiOps.h - every operation of erapi.h once, in the header's order.
//
// EVR_OPS(X) expands X(name, kind, signature) for each operation. The
// benchmark's list (bench/opList.h) is checked against it and the fuzzer's
// table is made from it; tests/abi checks it against erapi.h and the
// library's exported symbols, so an operation added to the header and not
// here fails the suite.
//
// kind: who calls the operation, and why the others leave it out.
//   Reg   a register operation: the benchmark and the fuzzer call every one.
//   Node  opens or closes a device node: system calls and a mapping, not
//         register accesses, so the benchmark leaves it out; the fuzzer opens
//         its two boards once for the whole run, and a close would leave its
//         window pointers dangling.
//   Irq   assigns or re-arms an interrupt scheme or starts a delivery thread:
//         it acts on the descriptor, not the window. The benchmark measures
//         delivery in bench/benchIrq.cpp instead; in the fuzzer, threads that
//         the library never stops would pile up with every input.
//
// signature: the arguments. For Reg, those after pEr: In is n int
// arguments, Fifo a FIFOEvent record, RxBuf a buffer to fill and its
// capacity, TxBuf a buffer to send and its size. For Node and Irq the whole
// argument list: Regs a KelErRegs ** out-parameter, Path a node's path, Len a
// window length, Fd a descriptor, Handler an EvrIrqHandler, Int an int, Counts
// an EvrIrqDeliveryCounts out-parameter, Void none.
#ifndef KEL_ERAPIOPS_H
#define KEL_ERAPIOPS_H

// Expands a caller-supplied macro X once for each library operation, so that code needing the
// whole set can be generated from one list instead of repeating it. The list makes no data or code
// by itself: a consumer defines X with three parameters, names it in EVR_OPS(X), and what X makes
// of each row is the result. The rows are separated only by white space, so X brings its own
// comma, semicolon or operator. The kind lets X choose whether to act on a row, and the signature
// tells it which arguments to build.
#define EVR_OPS(X)                                                                                           \
  X(EvrOpenWindow, Node, RegsPathLen)                                                                        \
  X(EvrOpen, Node, RegsPath)                                                                                 \
  X(EvrTgOpen, Node, RegsPath)                                                                               \
  X(EvrCloseWindow, Node, FdLen)                                                                             \
  X(EvrClose, Node, Fd)                                                                                      \
  X(EvrTgClose, Node, Fd)                                                                                    \
  X(EvrGetFormFactor, Reg, I0)                                                                               \
  X(EvrEnable, Reg, I1)                                                                                      \
  X(EvrGetEnable, Reg, I0)                                                                                   \
  X(EvrOutputEnable, Reg, I1)                                                                                \
  X(EvrEnableEventForwarding, Reg, I1)                                                                       \
  X(EvrGetEventForwarding, Reg, I0)                                                                          \
  X(EvrGetViolation, Reg, I1)                                                                                \
  X(EvrMapRamEnable, Reg, I2)                                                                                \
  X(EvrSetPulseMap, Reg, I5)                                                                                 \
  X(EvrClearPulseMap, Reg, I5)                                                                               \
  X(EvrSetFIFOEvent, Reg, I3)                                                                                \
  X(EvrSetLatchEvent, Reg, I3)                                                                               \
  X(EvrSetLedEvent, Reg, I3)                                                                                 \
  X(EvrSetForwardEvent, Reg, I3)                                                                             \
  X(EvrSetLogEvent, Reg, I3)                                                                                 \
  X(EvrSetLogStopEvent, Reg, I3)                                                                             \
  X(EvrSetSec0Event, Reg, I3)                                                                                \
  X(EvrSetSec1Event, Reg, I3)                                                                                \
  X(EvrSetTimestampClockEvent, Reg, I3)                                                                      \
  X(EvrSetResetTimestampEvent, Reg, I3)                                                                      \
  X(EvrSetResetPrescalerEvent, Reg, I3)                                                                      \
  X(EvrSetHeartbeatEvent, Reg, I3)                                                                           \
  X(EvrGetMapIntEvent, Reg, I2)                                                                              \
  X(EvrGetMapPulseTrigger, Reg, I2)                                                                          \
  X(EvrGetMapPulseSet, Reg, I2)                                                                              \
  X(EvrGetMapPulseClear, Reg, I2)                                                                            \
  X(EvrDumpMapRam, Reg, I1)                                                                                  \
  X(EvrSetPulseParams, Reg, I4)                                                                              \
  X(EvrGetPulsePresc, Reg, I1)                                                                               \
  X(EvrGetPulseDelay, Reg, I1)                                                                               \
  X(EvrGetPulseWidth, Reg, I1)                                                                               \
  X(EvrSetPulseProperties, Reg, I6)                                                                          \
  X(EvrGetPulseProperties, Reg, I1)                                                                          \
  X(EvrDumpPulses, Reg, I1)                                                                                  \
  X(EvrSetPrescalerPolarity, Reg, I1)                                                                        \
  X(EvrSetPrescaler, Reg, I2)                                                                                \
  X(EvrGetPrescaler, Reg, I1)                                                                                \
  X(EvrSetPrescalerTrig, Reg, I2)                                                                            \
  X(EvrGetPrescalerTrig, Reg, I1)                                                                            \
  X(EvrSetDBusTrig, Reg, I2)                                                                                 \
  X(EvrGetDBusTrig, Reg, I1)                                                                                 \
  X(EvrSetFPOutMap, Reg, I2)                                                                                 \
  X(EvrGetFPOutMap, Reg, I1)                                                                                 \
  X(EvrDumpFPOutMap, Reg, I1)                                                                                \
  X(EvrSetUnivOutMap, Reg, I2)                                                                               \
  X(EvrGetUnivOutMap, Reg, I1)                                                                               \
  X(EvrDumpUnivOutMap, Reg, I1)                                                                              \
  X(EvrSetTBOutMap, Reg, I2)                                                                                 \
  X(EvrGetTBOutMap, Reg, I1)                                                                                 \
  X(EvrDumpTBOutMap, Reg, I1)                                                                                \
  X(EvrSetExtEvent, Reg, I4)                                                                                 \
  X(EvrGetExtEventCode, Reg, I1)                                                                             \
  X(EvrGetFPInMap, Reg, I1)                                                                                  \
  X(EvrSetBackEvent, Reg, I4)                                                                                \
  X(EvrSetBackDBus, Reg, I2)                                                                                 \
  X(EvrSetExtEdgeSensitivity, Reg, I2)                                                                       \
  X(EvrSetExtLevelSensitivity, Reg, I2)                                                                      \
  X(EvrCMLEnable, Reg, I2)                                                                                   \
  X(EvrSetCMLMode, Reg, I2)                                                                                  \
  X(EvrGetCMLControl, Reg, I1)                                                                               \
  X(EvrSetFineDelay, Reg, I2)                                                                                \
  X(EvrGetFineDelay, Reg, I1)                                                                                \
  X(EvrGetGPIOIn, Reg, I0)                                                                                   \
  X(EvrSetGPIOOut, Reg, I1)                                                                                  \
  X(EvrGetGPIOOut, Reg, I0)                                                                                  \
  X(EvrSetGPIODir, Reg, I1)                                                                                  \
  X(EvrGetGPIODir, Reg, I0)                                                                                  \
  X(EvrUnivDlyEnable, Reg, I2)                                                                               \
  X(EvrUnivDlySetDelay, Reg, I3)                                                                             \
  X(EvrGetFIFOEvent, Reg, Fifo)                                                                              \
  X(EvrClearFIFO, Reg, I0)                                                                                   \
  X(EvrDumpFIFO, Reg, I0)                                                                                    \
  X(EvrClearLog, Reg, I0)                                                                                    \
  X(EvrEnableLog, Reg, I1)                                                                                   \
  X(EvrGetLogState, Reg, I0)                                                                                 \
  X(EvrEnableLogStopEvent, Reg, I1)                                                                          \
  X(EvrGetLogStopEvent, Reg, I0)                                                                             \
  X(EvrGetLogEntries, Reg, I0)                                                                               \
  X(EvrGetLogStart, Reg, I0)                                                                                 \
  X(EvrDumpLog, Reg, I0)                                                                                     \
  X(EvrGetSecondsCounter, Reg, I0)                                                                           \
  X(EvrGetTimestampCounter, Reg, I0)                                                                         \
  X(EvrGetTimestampLatch, Reg, I0)                                                                           \
  X(EvrGetSecondsLatch, Reg, I0)                                                                             \
  X(EvrSetTimestampDBus, Reg, I1)                                                                            \
  X(EvrSetTimestampDivider, Reg, I1)                                                                         \
  X(EvrGetTimestampDivider, Reg, I0)                                                                         \
  X(EvrGetFracDiv, Reg, I0)                                                                                  \
  X(EvrSetFracDiv, Reg, I1)                                                                                  \
  X(EvrGetDBufStatus, Reg, I0)                                                                               \
  X(EvrSetDBufMode, Reg, I1)                                                                                 \
  X(EvrReceiveDBuf, Reg, I1)                                                                                 \
  X(EvrGetDBuf, Reg, RxBuf)                                                                                  \
  X(EvrGetTxDBufStatus, Reg, I0)                                                                             \
  X(EvrSetTxDBufMode, Reg, I1)                                                                               \
  X(EvrSendTxDBuf, Reg, TxBuf)                                                                               \
  X(EvrGetIrqFlags, Reg, I0)                                                                                 \
  X(EvrClearIrqFlags, Reg, I1)                                                                               \
  X(EvrGetIrqEnable, Reg, I0)                                                                                \
  X(EvrIrqEnable, Reg, I1)                                                                                   \
  X(EvrSetPulseIrqMap, Reg, I1)                                                                              \
  X(EvrGetPulseIrqMap, Reg, I0)                                                                              \
  X(EvrIrqAssignHandler, Irq, RegsFdHandler)                                                                 \
  X(EvrIrqHandled, Irq, Fd)                                                                                  \
  X(EvrIrqFdAssignHandler, Irq, FdHandler)                                                                   \
  X(EvrIrqFdHandled, Irq, Fd)                                                                                \
  X(EvrIrqAssignResult, Irq, Void)                                                                           \
  X(EvrIrqGetDeliveryCounts, Irq, FdCounts)                                                                  \
  X(EvrIrqHandlerThreadCreate, Irq, Handler)                                                                 \
  X(EvrIrqFdHandlerThreadCreate, Irq, FdHandler)                                                             \
  X(EvrIrqUnassignHandler, Irq, IntHandler)                                                                  \
  X(EvrEnableDiagCounters, Reg, I1)                                                                          \
  X(EvrGetDiagEnable, Reg, I0)                                                                               \
  X(EvrClearDiagCounters, Reg, I0)                                                                           \
  X(EvrGetDiagCounter, Reg, I1)                                                                              \
  X(EvrGetStatus, Reg, I0)                                                                                   \
  X(EvrGetControl, Reg, I0)                                                                                  \
  X(EvrDumpStatus, Reg, I0)                                                                                  \
  X(EvrDumpHex, Reg, I0)

#endif
