/**
 * @file kelsimSequence.h
 * Timing sequences for the simulated board: event codes
 * that arrive one after another, from a list or at a rate per code; and the
 * sequence that a program loaded with the simulator receives when its
 * environment names one.
 *
 * Time. Every event of a sequence has its time from the start of the
 * sequence, in board ticks (KELSIM_SEQ_TICKS_PER_SECOND ticks per second).
 * A link carries one code a tick: each event comes at a tick of its own,
 * and one due at a tick that an earlier event took comes at the next free
 * tick (codes due at the same time come on consecutive ticks, in order; a
 * sequence of more than one code a tick falls ever later).
 * Before a board receives an event of a sequence, its board clock (the pulse
 * generators, kelsimPulse.h) and its timestamp counter advance by the ticks
 * since the sequence's previous event, so that the timestamps stored with
 * the events are their times in the sequence.
 *
 * The environment, read and checked when the simulator loads (the whole
 * table is in kelSimApp/README.md):
 *   KELSIM_NODES       absolute node paths separated by commas, at most
 *                      KELSIM_MAX_BOARDS, each shorter than 256 characters,
 *                      no blank around it, none twice, no empty item
 *   KELSIM_FIRMWARE    the FPGAVersion word of every board (default 0)
 *   KELSIM_FORM_FACTOR 0..15, put into bits 27..24 of that word
 *   KELSIM_EVENTS      a regular file of event codes: numbers 0..255,
 *                      separated by blanks, commas or line ends, lines of any
 *                      length; '#' starts a comment to the end of the line;
 *                      at most 65536 codes and KELSIM_SEQ_MAX_FILE_BYTES
 *   KELSIM_EVENT_RATE  events per second of the file's codes (default 1000)
 *   KELSIM_RATES       code\@hz items separated by commas or blanks (a run of
 *                      them is one separator), for example "0x01\@100,0x0a\@10":
 *                      each code at its own rate
 * Numbers are decimal, 0x hexadecimal or 0 octal (as in C), nothing else
 * around them; rates are numbers of events per second (a
 * fraction and an exponent allowed: 2.5, 1e3) from KELSIM_SEQ_MIN_HZ to
 * KELSIM_SEQ_MAX_HZ (one event of a code per tick).
 * Settings that cannot be used (a bad number, node or file, a rate without
 * its code list, both KELSIM_EVENTS and KELSIM_RATES, settings without
 * KELSIM_NODES) are reported on standard error, one line starting with
 * "kelsim: " per bad setting, and then the simulator adds no board and runs
 * no sequence: a program finds no node rather than a wrong board. The
 * process puts KELSIM_REPORTED into its environment; a child with the same
 * settings reports nothing again.
 *
 * Every board named in KELSIM_NODES receives the sequence. Its events begin
 * to arrive once the program has switched on both the receiver (Control
 * MSEN) and mapping (Control MAPENA) of that board; the simulator looks every
 * millisecond. A background thread of the simulator feeds them; it starts
 * when the process first opens a node (a process that opens none, a child of
 * a script, runs no thread) and blocks every signal. A file's sequence ends
 * after its last code; rates go on until the program ends.
 *
 * What is promised: every event carries its exact time in the sequence (see
 * Time above), events are never lost by the feed and never reordered, and
 * the feed goes on whether or not the receiver stays on (the board ignores
 * what it does not take), as on a link.
 *
 * On time. The feed wakes when its next event is due, but at most once every
 * KELSIM_SEQ_FEED_PERIOD_NS, and then hands the board every event that is
 * due, in order, KELSIM_SEQ_BATCH of them at most under one hold of the
 * model lock, as a link delivers events that follow each other closely
 * (each event counts as reached when the lock of its lot is given up).
 * Register accesses are not held up by the link, nor the link by them, as
 * on a real board: while another thread waits for the model lock, a lot
 * ends after one event and the feed hands the lock over, waiting until that
 * thread has taken it (at most 100 us), and takes it back once that access
 * is done. A thread that waits for the lock spins (up to 20 us, as a host
 * stalls on a read of a board) before it sleeps in the kernel, so an access
 * waits for the link one event's reception and the hand-off at most.
 * An event is late by up to that period, plus the time the
 * thread waits for a processor and the model lock. With a processor to
 * itself the feed keeps every event within KELSIM_SEQ_LATE_BOUND_NS of its
 * time; kelsim_feed_status_get counts the events that came later, and how
 * late they came. Under load (threads that hammer the board, a busy machine)
 * events arrive later, and then everything that is due arrives at once,
 * which can fill the FIFO faster than the link would (IrqFlag FF). Where the
 * rate is more than a link carries (more than one code a tick, said at the
 * start) or than the simulated board can take (the feed needs more
 * processor time than the span of the sequence it feeds, weighed over every
 * 10 ms of the sequence), the feed says so once per board, in one line on
 * standard error, "kelsim: board N: the feed cannot keep R events per second
 * (...)", and goes on, each event ever later. A test waits for events by
 * count, with a time-out, never for a time.
 *
 * Functions that take a board take the model lock (see kelsim.h).
 */
#ifndef KELSIM_SEQUENCE_H
#define KELSIM_SEQUENCE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELSIM_SEQ_TICKS_PER_SECOND 1000000u /**< Timestamp ticks of a second of a sequence. */
#define KELSIM_SEQ_MAX_RATES 16              /**< Codes of a rates sequence. */
/** The lowest rate of a code, events per second (one every 1000 seconds). */
#define KELSIM_SEQ_MIN_HZ 0.001
/** The highest rate of a code, events per second (one a tick). */
#define KELSIM_SEQ_MAX_HZ 1000000.0
/** Events a board receives from a sequence under one hold of the model
 * lock at most: what is due is handed over in lots of this many. A thread
 * of the feeding program that waits for the board waits for one event at
 * most (see On time above); another program's access, which the feed does
 * not see waiting, for a lot, or for more while the feed takes the lock
 * back first. */
#define KELSIM_SEQ_BATCH 32
/** The feed's shortest time between two rounds, in nanoseconds. */
#define KELSIM_SEQ_FEED_PERIOD_NS 100000u
/** The feed's bound on lateness with a processor to itself, in nanoseconds:
 * events later than this are counted (kelsim_feed_status::late). */
#define KELSIM_SEQ_LATE_BOUND_NS 1000000u
/** The longest file of codes read, in bytes. */
#define KELSIM_SEQ_MAX_FILE_BYTES 16777216u

/** A sequence and the position in it. Fill it with kelsim_seq_list or
 * kelsim_seq_rates; its fields are private. */
typedef struct kelsim_sequence {
  const int *codes;                     /**< list: the codes (the caller's memory) */
  size_t ncodes;                        /**< list: their number */
  double hz;                            /**< list: events per second */
  int nrates;                           /**< rates: number of codes, 0 for a list */
  int rateCode[KELSIM_SEQ_MAX_RATES];   /**< rates: the codes */
  double rateHz[KELSIM_SEQ_MAX_RATES];  /**< rates: their rates */
  uint64_t fired[KELSIM_SEQ_MAX_RATES]; /**< rates: events of each code so far */
  uint64_t events;                      /**< events taken from the sequence so far */
  uint64_t ticks;                       /**< time of the last event taken */
} kelsim_sequence;

/** The n codes at codes, one every 1/hz seconds from 0 on; codes must stay
 * valid while the sequence is used.
 * @param seq the sequence filled.
 * @param codes the event codes.
 * @param n how many.
 * @param hz events per second.
 * @return 0, or -1 for hz <= 0 or a code outside 0..255. */
int kelsim_seq_list(kelsim_sequence *seq, const int *codes, size_t n, double hz);
/** Codes at their own rates, from "code\@hz" items separated by commas or
 * blanks, a run of them one separator (at most KELSIM_SEQ_MAX_RATES items,
 * each hz from KELSIM_SEQ_MIN_HZ to KELSIM_SEQ_MAX_HZ): code c at hz is due
 * at k/hz seconds, k = 0, 1, 2, ...; events due at the same time come in the
 * order of the items, each at a tick of its own (see Time above).
 * @param seq the sequence filled.
 * @param rates the items.
 * @param err receives a message, or NULL.
 * @param errlen capacity of err.
 * @return 0, or -1 with a message of at most errlen bytes in err. */
int kelsim_seq_rates(kelsim_sequence *seq, const char *rates, char *err, size_t errlen);
/** Takes the next event.
 * @param seq the sequence.
 * @param code receives its code, or NULL.
 * @param at receives its tick from the start of the sequence (the next free
 * one from its due time on), or NULL.
 * @return 1, or 0 at the end of a list. */
int kelsim_seq_next(kelsim_sequence *seq, int *code, uint64_t *at);
/** Board board receives the next n events of seq, each at its time (see Time
 * above), KELSIM_SEQ_BATCH of them at most under one hold of the model lock,
 * handing the lock over to register accesses as the feed does (see On time
 * above).
 * @param board the board number.
 * @param seq the sequence.
 * @param n how many events.
 * @return how many events were taken from seq (fewer than n at the end of a
 * list), or -1 for an unknown board (nothing taken). */
long kelsim_seq_receive(int board, kelsim_sequence *seq, size_t n);
/** Makes the calling thread, which feeds boards as their link, a link's
 * equal: real-time priority (SCHED_FIFO) above every thread of the program,
 * so that the program's real-time threads do not starve its feed. Where the
 * machine refuses it, the thread keeps its priority and is pinned to the
 * last processor the process may use, and one line on standard error says
 * so: "kelsim: WHAT: no real-time priority (REASON), pinned to processor N".
 * The simulator's own feeds (the environment's sequence, the timing network)
 * call it as they start.
 * @param what the feed, for the line.
 * @return 0 at real-time priority, 1 pinned, -1 neither. */
int kelsim_link_thread(const char *what);

/** Reads a file of event codes in the format of KELSIM_EVENTS into codes (at
 * most cap).
 * @param path the file.
 * @param codes receives the codes.
 * @param cap capacity of codes.
 * @param err receives a message, or NULL.
 * @param errlen capacity of err.
 * @return the number read, or -1 with a message in err: the file cannot be
 * opened or read, is no regular file (a directory, a device such as
 * /dev/zero, a pipe: refused without reading, never waited for), is longer
 * than KELSIM_SEQ_MAX_FILE_BYTES, a word is no code 0..255 (the message
 * names the file's line), or it holds more than cap. */
long kelsim_read_codes(const char *path, int *codes, size_t cap, char *err, size_t errlen);

/** Where a feed of the environment's sequence is. */
enum {
  KELSIM_FEED_WAITING = 0, /**< for the board's receiver and mapping */
  KELSIM_FEED_RUNNING = 1, /**< feeding */
  KELSIM_FEED_ENDED = 2    /**< a list's last event has been fed */
};

/** What the feed of the environment's sequence has done for a board. */
typedef struct kelsim_feed_status {
  int state;          /**< KELSIM_FEED_WAITING, _RUNNING or _ENDED */
  int cannotKeep;     /**< 1 once the feed has said that it cannot keep the rate */
  uint64_t fed;       /**< events the board has received from the feed */
  uint64_t late;      /**< of them, those later than KELSIM_SEQ_LATE_BOUND_NS */
  uint64_t lateMaxNs; /**< the latest of them, nanoseconds after its time */
  uint64_t lateSumNs; /**< their lateness summed, nanoseconds */
} kelsim_feed_status;

/** The counts of the feed of board's sequence (KELSIM_EVENTS or
 * KELSIM_RATES); they change while the feed runs, and hold still once it has
 * ended.
 * @param board the board number.
 * @param st receives the counts.
 * @return 0, or -1 when the board has no feed of the environment. */
int kelsim_feed_status_get(int board, kelsim_feed_status *st);

#ifdef __cplusplus
}
#endif

#endif /* KELSIM_SEQUENCE_H */
