// simOps.h - the simulated board's operations, found in the process when
// the simulator is there (linked, or loaded with LD_PRELOAD): the console
// links no simulator, as an IOC on a real board has none.
#ifndef KEL_CONSOLE_SIMOPS_H
#define KEL_CONSOLE_SIMOPS_H

#include "kelsim.h"
#include "kelsimDataBuf.h"
#include "kelsimEvents.h"
#include "kelsimIrq.h"
#include "kelsimPulse.h"
#include "kelsimSequence.h"
#include "kelsimWave.h"

namespace kelconsole {

// The simulated board's operations that the console calls.
#define KEL_SIM_OPS(X)                                                                                       \
  X(kelsim_node_board)                                                                                       \
  X(kelsim_fifo_count)                                                                                       \
  X(kelsim_irq_get_state)                                                                                    \
  X(kelsim_seq_list)                                                                                         \
  X(kelsim_seq_rates)                                                                                        \
  X(kelsim_seq_receive)                                                                                      \
  X(kelsim_read_codes)                                                                                       \
  X(kelsim_receive_buffer)                                                                                   \
  X(kelsim_pulse_advance)                                                                                    \
  X(kelsim_pulse_clock)                                                                                      \
  X(kelsim_sent_buffer)                                                                                      \
  X(kelsim_transmit_done)                                                                                    \
  X(kelsim_vcd_write)

#define KEL_OP_FIELD(name) decltype(&::name) name;
struct SimOps {
  KEL_SIM_OPS(KEL_OP_FIELD)
};
#undef KEL_OP_FIELD

// The simulator's operations; valid only when simAvailable().
extern SimOps sim;

// Looks for the simulated board in the process; true if all its operations
// are there. Looked for once.
bool simAvailable();

} // namespace kelconsole

#endif
