// eventModel.cpp - the board's road of one event: the mapping RAM lookup, the
// event FIFO, the event log and the seconds and timestamp counters.
#include "eventModel.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "board.h"
#include "erapi.h"
#include "irqModel.h"
#include "kelsimEvents.h"
#include "pulseModel.h"
#include "regs.h"

namespace kelsim {

namespace {

static_assert(kFifoDepth == KELSIM_FIFO_DEPTH);

constexpr unsigned kLogEntries = std::extent_v<decltype(KelErRegs::Log)>;
// The second dimension of MapRam: the event codes in one RAM, not the number of RAMs.
constexpr unsigned kCodes = std::extent_v<decltype(KelErRegs::MapRam), 1>;

// FIFO -----------------------------------------------------------------------

void showFifoState(Board &b) { setBits(b, REG(IrqFlag), EVR_IRQ_EVENT, b.events.count > 0); }

// A full FIFO keeps what it holds and drops the new event, raising the FF flag instead; EVENT is
// already set then, as count is above 0.
void fifoPush(Board &b, const FifoEntry &e) {
  EventState &s = b.events;
  if (s.count == kFifoDepth) {
    setBits(b, REG(IrqFlag), EVR_IRQ_FF, true);
    return;
  }
  // The free slot lies count places after the oldest event, round the ring: head 510 with 5 queued
  // gives 515 % 512 = slot 3.
  s.fifo[(s.head + s.count) % kFifoDepth] = e;
  ++s.count;
  showFifoState(b);
}

// Moves the oldest event into the three window registers together, so they describe one event. On
// an empty FIFO they keep the event taken out before.
void fifoPop(Board &b) {
  EventState &s = b.events;
  if (s.count == 0)
    return;
  const FifoEntry &e = s.fifo[s.head];
  set32(b, REG(FIFOEvent), e.code);
  set32(b, REG(FIFOSeconds), e.seconds);
  set32(b, REG(FIFOTimestamp), e.timestamp);
  s.head = (s.head + 1) % kFifoDepth;
  --s.count;
  showFifoState(b);
}

// Empties the queue by its indices alone: the window registers and an FF flag already raised stay
// as they are.
void fifoClear(Board &b) {
  b.events.head = 0;
  b.events.count = 0;
  showFifoState(b);
}

// Log ------------------------------------------------------------------------

bool logStopped(const Board &b) { return get32(b, REG(Status)) & EVR_STATUS_LOGSTOP; }

// LogStatus holds the next position and the wrap flag in one word. The flag is set when the
// position returns to 0 and is carried along by each later write, until LOGRST zeroes the word.
void logWrite(Board &b, const FifoEntry &e) {
  const uint32_t status = get32(b, REG(LogStatus));
  const unsigned pos = status & EVR_LOG_LOGPOS;
  set32(b, REG_ENTRY(Log, pos, .TimestampHigh), e.seconds);
  set32(b, REG_ENTRY(Log, pos, .TimestampLow), e.timestamp);
  set32(b, REG_ENTRY(Log, pos, .EventCode), e.code);
  set32(b, REG_ENTRY(Log, pos, .reserved), 0);
  const unsigned next = (pos + 1) % kLogEntries;
  const uint32_t wrap = (status & EVR_LOG_LOGWRAP) | (next == 0 ? EVR_LOG_LOGWRAP : 0);
  set32(b, REG(LogStatus), wrap | next);
}

// Counters -------------------------------------------------------------------

void latchCounters(Board &b) {
  set32(b, REG(SecondsLatch), get32(b, REG(SecondsCounter)));
  set32(b, REG(TimestampLatch), get32(b, REG(TimestampEventCounter)));
}

// The seconds arrive highest bit first: from 0, the bits 1, 0, 1 give 5. After 32 shifts the
// oldest bit falls out.
void shiftSeconds(Board &b, uint32_t bit) {
  set32(b, REG(SecondsShift), (get32(b, REG(SecondsShift)) << 1) | bit);
}

bool onBus(const Board &b) { return get32(b, REG(Control)) & EVR_CTRL_DSDBUS; }

void countTimestamp(Board &b, uint32_t counts) {
  set32(b, REG(TimestampEventCounter), get32(b, REG(TimestampEventCounter)) + counts);
}

// The reset restarts the divider as well: the next count comes a whole
// divider later.
void counterActions(Board &b, uint32_t intEvent) {
  if (intEvent & EVR_MAP_SEC0)
    shiftSeconds(b, 0);
  if (intEvent & EVR_MAP_SEC1)
    shiftSeconds(b, 1);
  // Comes after the shifts, so a bit carried by the same event is already part of the seconds
  // loaded here.
  if (intEvent & EVR_MAP_RESTS) {
    set32(b, REG(TimestampEventCounter), 0);
    set32(b, REG(SecondsCounter), get32(b, REG(SecondsShift)));
    b.events.divided = 0;
  }
  // Comes after the reset, so an event mapped to both leaves the timestamp at 1, not 0.
  if ((intEvent & EVR_MAP_TSCLK) && onBus(b))
    countTimestamp(b, 1);
}

// Acts on each trigger bit set in control. LOGDIS is handled after LOGEN, so a word with both
// leaves the log stopped.
void controlTriggers(Board &b, uint32_t control) {
  if (control & EVR_CTRL_RSFIFO)
    fifoClear(b);
  if (control & EVR_CTRL_LTSLATCH)
    latchCounters(b);
  if (control & EVR_CTRL_LOGRST)
    set32(b, REG(LogStatus), 0);
  if (control & EVR_CTRL_LOGEN)
    setBits(b, REG(Status), EVR_STATUS_LOGSTOP, false);
  if (control & EVR_CTRL_LOGDIS)
    setBits(b, REG(Status), EVR_STATUS_LOGSTOP, true);
}

} // namespace

void eventReset(Board &b) { b.events = EventState{}; }

void eventOnRead(Board &b, uint32_t off, unsigned width) {
  // Only a full-width read at FIFOEvent takes an event out, so a reader goes there before
  // FIFOSeconds and FIFOTimestamp. Taking the last one clears EVENT, hence the new look at the
  // interrupt line.
  if (off == REG(FIFOEvent) && width == 4 && b.events.count > 0) {
    fifoPop(b);
    irqUpdate(b);
  }
}

void eventOnWrite(Board &b, uint32_t off, unsigned width, const uint8_t *) {
  if (covers(REG(Control), off, width))
    controlTriggers(b, get32(b, REG(Control)));
  // IrqFlag is write-one-to-clear, but EVENT follows the FIFO.
  if (covers(REG(IrqFlag), off, width) && b.events.count > 0)
    showFifoState(b);
}

bool eventReceive(Board &b, uint32_t code) {
  const uint32_t control = get32(b, REG(Control));
  if (!(control & EVR_CTRL_MSEN) || !(control & EVR_CTRL_MAPENA))
    return false;
  // The two RAMs lie one after the other: entry [ram][code] is entry
  // ram * 256 + code counted from RAM 0.
  const uint32_t entry = ((control & EVR_CTRL_MAPSEL) ? kCodes : 0) + code;
  const uint32_t intEvent = get32(b, REG_ENTRY(MapRam[0], entry, .IntEvent));
  EventState &s = b.events;
  // The words stay in the event state so that kelsim_event_pulse_map can report them, even when
  // all three are 0.
  s.pulseTrig = get32(b, REG_ENTRY(MapRam[0], entry, .PulseTrigger));
  s.pulseSet = get32(b, REG_ENTRY(MapRam[0], entry, .PulseSet));
  s.pulseClear = get32(b, REG_ENTRY(MapRam[0], entry, .PulseClear));
  ++s.pulseActions;
  pulseMapAction(b, s.pulseTrig, s.pulseSet, s.pulseClear);

  // The time is read before counterActions runs: an event that resets the timestamp is queued and
  // logged with the count it ended, not with 0.
  const FifoEntry e = {code, get32(b, REG(SecondsCounter)), get32(b, REG(TimestampEventCounter))};
  if (intEvent & EVR_MAP_SAVE)
    fifoPush(b, e);
  if ((intEvent & EVR_MAP_LOGEVT) && !logStopped(b))
    logWrite(b, e);
  if (intEvent & EVR_MAP_LTS)
    latchCounters(b);
  // Follows the log write, so the event that stops the log is still its last entry.
  if ((intEvent & EVR_MAP_STOPLOG) && (control & EVR_CTRL_LOGSE))
    setBits(b, REG(Status), EVR_STATUS_LOGSTOP, true);
  if (intEvent & EVR_MAP_HB)
    setBits(b, REG(IrqFlag), EVR_IRQ_HB, true);
  counterActions(b, intEvent);
  return true;
}

void timestampClock(Board &b, uint64_t ticks) {
  if (onBus(b))
    return;
  // A divider word of 0 would divide by zero below; it counts as 1, a count per tick.
  const uint32_t word = get32(b, REG(EvCntPresc));
  const uint64_t divider = word == 0 ? 1 : word;
  // Ticks beyond a divider just lowered: the next tick counts.
  const uint64_t total = std::min(b.events.divided, divider - 1) + ticks;
  // With divider 4, 3 ticks held over and 6 new ones, total is 9: the counter gains 2 and 1 tick
  // is held over. If the divider drops from 10 to 4 with 7 held, the 7 is cut to 3 and one tick
  // gives a count.
  countTimestamp(b, static_cast<uint32_t>(total / divider));
  b.events.divided = total % divider;
}

bool eventCodeValid(int code) { return code >= 0 && code < static_cast<int>(kCodes); }

} // namespace kelsim

using namespace kelsim;

extern "C" {

int kelsim_receive(int n, int code) {
  ApiLock lock;
  if (!validBoard(n) || !eventCodeValid(code))
    return -1;
  Board &b = board(n);
  const bool mapped = eventReceive(b, static_cast<uint32_t>(code));
  // Queuing an event or a heartbeat only sets bits in IrqFlag; the line is evaluated here, once
  // the whole event has been worked through.
  irqUpdate(b);
  return mapped ? 1 : 0;
}

void kelsim_set_counters(int n, uint32_t seconds, uint32_t timestamp) {
  ApiLock lock;
  if (!validBoard(n))
    return;
  set32(board(n), REG(SecondsCounter), seconds);
  set32(board(n), REG(TimestampEventCounter), timestamp);
}

// Both amounts go straight onto the counters: neither the divider nor the distributed bus setting
// applies, and the ticks held over for the divider are untouched.
void kelsim_advance_counters(int n, uint32_t seconds, uint32_t ticks) {
  ApiLock lock;
  if (!validBoard(n))
    return;
  Board &b = board(n);
  set32(b, REG(SecondsCounter), get32(b, REG(SecondsCounter)) + seconds);
  countTimestamp(b, ticks);
}

size_t kelsim_fifo_count(int n) {
  ApiLock lock;
  return validBoard(n) ? board(n).events.count : 0;
}

// The returned hand-off count tells a repeat of the same words from no new event. Null pointers
// are skipped; for an invalid board the outputs are left unwritten.
uint32_t kelsim_event_pulse_map(int n, uint32_t *trig, uint32_t *set, uint32_t *clear) {
  ApiLock lock;
  if (!validBoard(n))
    return 0;
  const EventState &s = board(n).events;
  if (trig)
    *trig = s.pulseTrig;
  if (set)
    *set = s.pulseSet;
  if (clear)
    *clear = s.pulseClear;
  return s.pulseActions;
}

} // extern "C"
