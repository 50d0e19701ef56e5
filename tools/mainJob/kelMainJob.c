/*
 * The main job: a board's life on the simulated board, as a program linked
 * with the library does it on a real one. The kelsim_ calls stand in for the
 * timing system that sends the board its events and buffers.
 */
#include <stdio.h>
#include <string.h>

#include "erapi.h"
#include "kelsim.h"
#include "kelsimDataBuf.h"
#include "kelsimEvents.h"
#include "kelsimPulse.h"

static const char *const node = "/dev/kel-sim0";

enum { CODE_TRIGGER = 0x7D, CODE_BEAT = 0x01 };

static void receiverOn(volatile KelErRegs *pEr) {
  printf("form factor: %d\n", EvrGetFormFactor(pEr));
  printf("receiver enable: 0x%08x\n", (unsigned)EvrEnable(pEr, 1));
  printf("outputs enabled; receiver state: 0x%08x\n", (unsigned)EvrOutputEnable(pEr, 1));
  printf("receive violation: %d\n", EvrGetViolation(pEr, 1));
}

/* Code 0x7D goes to the FIFO and the log and triggers pulse generator 0;
 * code 0x01 is only logged. */
static void programEvents(volatile KelErRegs *pEr) {
  EvrSetFIFOEvent(pEr, 0, CODE_TRIGGER, 1);
  EvrSetLogEvent(pEr, 0, CODE_TRIGGER, 1);
  EvrSetPulseMap(pEr, 0, CODE_TRIGGER, 0, -1, -1);
  EvrSetLogEvent(pEr, 0, CODE_BEAT, 1);
  printf("mapping RAM 0 enabled, Control 0x%08x\n", (unsigned)EvrMapRamEnable(pEr, 0, 1));
  EvrEnableLog(pEr, 1);
  /* Pulse generator 0: delay 5, width 10 board clock ticks, obeying the
   * trigger action, routed to front-panel output 0. */
  EvrSetPulseParams(pEr, 0, 1, 5, 10);
  EvrSetPulseProperties(pEr, 0, 0, 0, 0, 1, 1);
  printf("front-panel output 0 map: 0x%02x\n", EvrSetFPOutMap(pEr, 0, 0x00));
}

static void receiveSequence(volatile KelErRegs *pEr) {
  const int sequence[] = {CODE_TRIGGER, CODE_BEAT, CODE_TRIGGER, CODE_BEAT, CODE_TRIGGER};
  FIFOEvent fe;
  kelsim_set_counters(0, 100, 0);
  kelsim_receive_codes(0, sequence, sizeof sequence / sizeof sequence[0], 10);
  printf("events taken from the FIFO:\n");
  while (EvrGetFIFOEvent(pEr, &fe) == 0)
    printf("  code 0x%02x at %u:%u\n", (unsigned)fe.EventCode, (unsigned)fe.TimestampHigh,
           (unsigned)fe.TimestampLow);
  printf("log holds %d entries:\n", EvrGetLogEntries(pEr));
  EvrDumpLog(pEr);
  printf("mapping RAM 0:\n");
  EvrDumpMapRam(pEr, 0);
  kelsim_receive(0, CODE_TRIGGER);
  kelsim_pulse_advance(0, 6);
  printf("pulse generator 0 after code 0x%02x:\n", CODE_TRIGGER);
  EvrDumpPulses(pEr, 1);
  kelsim_pulse_advance(0, 10);
  EvrDumpPulses(pEr, 1);
}

static void dataBuffers(volatile KelErRegs *pEr) {
  static const char out[] = "HELLO-EVR-BUF";
  const uint8_t in[16] = "timing data 0123";
  uint8_t sent[64];
  char got[64];
  int n;
  EvrSetTxDBufMode(pEr, 1);
  printf("sent a data buffer: %d bytes\n", EvrSendTxDBuf(pEr, out, 12));
  n = kelsim_sent_buffer(0, sent, sizeof sent);
  printf("  the board sent %d bytes: %.*s\n", n, n, (const char *)sent);
  kelsim_transmit_done(0);
  EvrSetDBufMode(pEr, 1);
  EvrReceiveDBuf(pEr, 1);
  kelsim_receive_buffer(0, in, sizeof in, 0);
  n = EvrGetDBuf(pEr, got, sizeof got);
  printf("received a data buffer: %d bytes: %.*s\n", n, n > 0 ? n : 0, got);
}

int main(void) {
  KelErRegs *pEr = NULL;
  int fd;

  kelsim_reset();
  kelsim_add_node(node);
  /* The simulated board's firmware word: form factor 1. */
  kelsim_poke32(0, (uint32_t)offsetof(KelErRegs, FPGAVersion), 0x11000203u);

  fd = EvrOpen(&pEr, node);
  if (fd < 0) {
    printf("cannot open %s\n", node);
    return 1;
  }
  printf("opened %s: descriptor %d\n", node, fd);
  receiverOn(pEr);
  programEvents(pEr);
  receiveSequence(pEr);
  dataBuffers(pEr);
  printf("status:\n");
  EvrDumpStatus(pEr);

  if (EvrClose(fd) != 0) {
    printf("close failed\n");
    return 1;
  }
  printf("closed; board accesses flagged by the simulator: %zu\n", kelsim_violations());
  return kelsim_violations() == 0 ? 0 : 1;
}
