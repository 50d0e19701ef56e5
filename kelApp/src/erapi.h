/*
 * erapi.h - user-space driver API of the event receiver board.
 *
 * A board is opened through its device node; the open operations map the
 * board's register window and hand back the descriptor and a pointer to the
 * window. Every register operation takes that pointer, pEr, first. All
 * registers of the board are big-endian; every value that crosses this
 * interface is in host order. The data buffer areas are byte strings and are
 * copied without conversion.
 *
 * No operation takes a lock: a caller that shares one board between threads
 * (its interrupt handler included) serialises its calls itself. The library
 * allocates nothing and keeps no table of open boards.
 *
 * Results: an index, RAM number or event code out of range returns -1 before
 * any register access. Single-bit getters return the bit in its place (for
 * example 0x80000000, a negative int), not 0 or 1.
 */
#ifndef KEL_ERAPI_H
#define KEL_ERAPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define EVR_API __attribute__((visibility("default")))
#else
#define EVR_API
#endif

/* ------------------------------------------------------------------------ */
/* Register window                                                          */
/* ------------------------------------------------------------------------ */

/* One pulse generator. */
typedef struct PulseStruct {
  uint32_t Control;   /* 0x0 */
  uint32_t Prescaler; /* 0x4 */
  uint32_t Delay;     /* 0x8 */
  uint32_t Width;     /* 0xC */
} PulseStruct;

/* One CML output. The 16-bit fields are accessed only as 16-bit registers. */
typedef struct CMLStruct {
  uint32_t Pattern00;  /* 0x00 */
  uint32_t Pattern01;  /* 0x04 */
  uint32_t Pattern10;  /* 0x08 */
  uint32_t Pattern11;  /* 0x0C */
  uint16_t TrigPos;    /* 0x10 */
  uint16_t Control;    /* 0x12 */
  uint16_t HighPeriod; /* 0x14 */
  uint16_t LowPeriod;  /* 0x16 */
  uint32_t SamplePos;  /* 0x18 */
  uint32_t Resv;       /* 0x1C */
} CMLStruct;

/* The actions of one event code in one mapping RAM. */
typedef struct MapRamItemStruct {
  uint32_t IntEvent;     /* 0x0 */
  uint32_t PulseTrigger; /* 0x4 */
  uint32_t PulseSet;     /* 0x8 */
  uint32_t PulseClear;   /* 0xC */
} MapRamItemStruct;

/*
 * One captured event: a caller's record filled in host order by
 * EvrGetFIFOEvent, and the layout (big-endian) of each Log entry.
 */
typedef struct FIFOEvent {
  uint32_t TimestampHigh; /* seconds counter at reception */
  uint32_t TimestampLow;  /* timestamp counter at reception */
  uint32_t EventCode;     /* event code register value, unmasked */
  uint32_t reserved;      /* never written by the FIFO read */
} FIFOEvent;

/* The register window of one board: 0x40000 bytes, big-endian registers. */
typedef struct KelErRegs {
  uint32_t Status;                /* 0x000 */
  uint32_t Control;               /* 0x004 */
  uint32_t IrqFlag;               /* 0x008 */
  uint32_t IrqEnable;             /* 0x00C */
  uint32_t PulseIrqMap;           /* 0x010 */
  uint32_t Resv0x0014;            /* 0x014 */
  uint32_t Resv0x0018;            /* 0x018 */
  uint32_t Resv0x001C;            /* 0x01C */
  uint32_t DataBufControl;        /* 0x020 */
  uint32_t TxDataBufControl;      /* 0x024 */
  uint32_t Resv0x0028;            /* 0x028 */
  uint32_t FPGAVersion;           /* 0x02C */
  uint32_t Resv0x0030[4];         /* 0x030 */
  uint32_t EvCntPresc;            /* 0x040 */
  uint32_t EvCntControl;          /* 0x044 */
  uint32_t Resv0x0048;            /* 0x048 */
  uint32_t UsecDiv;               /* 0x04C */
  uint32_t ClockControl;          /* 0x050 */
  uint32_t Resv0x0054[2];         /* 0x054 */
  uint32_t SecondsShift;          /* 0x05C */
  uint32_t SecondsCounter;        /* 0x060 */
  uint32_t TimestampEventCounter; /* 0x064 */
  uint32_t SecondsLatch;          /* 0x068 */
  uint32_t TimestampLatch;        /* 0x06C */
  uint32_t FIFOSeconds;           /* 0x070 */
  uint32_t FIFOTimestamp;         /* 0x074 */
  uint32_t FIFOEvent;             /* 0x078 */
  uint32_t LogStatus;             /* 0x07C */
  uint32_t FracDiv;               /* 0x080 */
  uint32_t Resv0x0084;            /* 0x084 */
  uint32_t RxInitPS;              /* 0x088 */
  uint32_t Resv0x008C;            /* 0x08C */
  uint32_t GPIODir;               /* 0x090 */
  uint32_t GPIOIn;                /* 0x094 */
  uint32_t GPIOOut;               /* 0x098 */
  uint32_t Resv0x009Cto0x00FC[25]; /* 0x09C */
  uint32_t Prescaler[16];         /* 0x100 */
  uint32_t PrescalerTrig[16];     /* 0x140 */
  uint32_t DBusTrig[8];           /* 0x180 */
  uint32_t Resv0x01C0[24];        /* 0x1A0 */
  PulseStruct Pulse[32];          /* 0x200 */
  uint16_t FPOutMap[32];          /* 0x400 */
  uint16_t UnivOutMap[32];        /* 0x440 */
  uint16_t TBOutMap[64];          /* 0x480 */
  uint32_t FPInMap[16];           /* 0x500 */
  uint32_t UnivInMap[16];         /* 0x540 */
  uint32_t FineDelay[8];          /* 0x580 */
  uint32_t Resv0x05A0[24];        /* 0x5A0 */
  CMLStruct CML[8];               /* 0x600 */
  uint32_t Resv0x0700[64];        /* 0x700 */
  uint32_t Databuf[512];          /* 0x800, byte string */
  uint32_t DiagIn;                /* 0x1000 */
  uint32_t DiagCE;                /* 0x1004 */
  uint32_t DiagReset;             /* 0x1008 */
  uint32_t Resv0x100C[29];        /* 0x100C */
  uint32_t DiagCounter[32];       /* 0x1080 */
  uint32_t Resv0x1100[448];       /* 0x1100 */
  uint32_t TxDatabuf[512];        /* 0x1800, byte string */
  struct FIFOEvent Log[512];      /* 0x2000 */
  MapRamItemStruct MapRam[2][256]; /* 0x4000 */
  uint32_t Resv0x6000[2048];      /* 0x6000 */
  uint32_t Resv0x8000[24576];     /* 0x8000 */
  uint8_t GTXMem[8][16384];       /* 0x20000 */
} KelErRegs;

/* Window lengths of the open operations. */
#define EVR_MEM_WINDOW 0x8000    /* every register in use */
#define EVR_TG_MEM_WINDOW 0x40000 /* the whole KelErRegs */

/* ------------------------------------------------------------------------ */
/* Register bits (masks of the host-order register value)                   */
/* ------------------------------------------------------------------------ */

/* Status (0x000), read only */
#define EVR_STATUS_LEGVIO 0x00010000u
#define EVR_STATUS_LOGSTOP 0x00000020u /* the event log has stopped */

/* Control (0x004): level bits hold a setting, trigger bits start an action */
#define EVR_CTRL_MSEN 0x80000000u     /* level: receiver enable */
#define EVR_CTRL_FWD 0x40000000u      /* level: event forwarding enable */
#define EVR_CTRL_TXLP 0x20000000u
#define EVR_CTRL_RXLP 0x10000000u
#define EVR_CTRL_OUTEN 0x08000000u    /* level: output enable */
#define EVR_CTRL_PRSCPOL 0x00008000u  /* level: prescaler output polarity */
#define EVR_CTRL_DSDBUS 0x00004000u   /* level: timestamp from distributed bus */
#define EVR_CTRL_LTSLATCH 0x00000400u /* trigger: latch the timestamp */
#define EVR_CTRL_MAPENA 0x00000200u   /* level: mapping RAM enable */
#define EVR_CTRL_MAPSEL 0x00000100u   /* level: 1 selects mapping RAM 1 */
#define EVR_CTRL_LOGRST 0x00000080u   /* trigger: reset the event log */
#define EVR_CTRL_LOGEN 0x00000040u    /* trigger: start the event log */
#define EVR_CTRL_LOGDIS 0x00000020u   /* trigger: stop the event log */
#define EVR_CTRL_LOGSE 0x00000010u    /* level: stop the log on a stop event */
#define EVR_CTRL_RSFIFO 0x00000008u   /* trigger: reset the event FIFO */

/* IrqFlag (0x008), write one to clear; IrqEnable (0x00C) uses the same bits */
#define EVR_IRQ_IRQEN 0x80000000u /* IrqEnable: interrupts as a whole */
#define EVR_IRQ_BIT30 0x40000000u /* IrqEnable: not the caller's, kept */
#define EVR_IRQ_DBUF 0x00000020u  /* data buffer */
#define EVR_IRQ_PULSE 0x00000010u /* pulse (see PulseIrqMap) */
#define EVR_IRQ_EVENT 0x00000008u /* the event FIFO is not empty */
#define EVR_IRQ_HB 0x00000004u
#define EVR_IRQ_FF 0x00000002u  /* the event FIFO is full */
#define EVR_IRQ_VIO 0x00000001u /* receive violation */

/* FPGAVersion (0x02C) */
#define EVR_FPGAVERSION_FORMFACTOR 0x0F000000u

/* MapRamItemStruct.IntEvent */
#define EVR_MAP_SAVE 0x80000000u    /* store the event in the FIFO */
#define EVR_MAP_LTS 0x40000000u     /* latch the timestamp */
#define EVR_MAP_LED 0x20000000u     /* show the event on the LED */
#define EVR_MAP_FWD 0x10000000u     /* forward the event */
#define EVR_MAP_STOPLOG 0x08000000u /* stop the log (while LOGSE) */
#define EVR_MAP_LOGEVT 0x04000000u  /* store the event in the log */
#define EVR_MAP_HB 0x00000020u
#define EVR_MAP_RESPRSC 0x00000010u /* reset the prescalers */
#define EVR_MAP_RESTS 0x00000008u   /* reset the timestamp counter */
#define EVR_MAP_TSCLK 0x00000004u   /* clock the timestamp counter */
#define EVR_MAP_SEC1 0x00000002u    /* shift a one into the seconds */
#define EVR_MAP_SEC0 0x00000001u    /* shift a zero into the seconds */

/* PulseStruct.Control */
#define EVR_PULSE_PULSEOUT 0x00000080u /* output state, set by the board */
#define EVR_PULSE_NEG 0x00000010u      /* inverted output */
#define EVR_PULSE_MAPRES 0x00000008u   /* obeys the RAM's reset action */
#define EVR_PULSE_MAPSET 0x00000004u   /* obeys the RAM's set action */
#define EVR_PULSE_MAPTRIG 0x00000002u  /* obeys the RAM's trigger action */
#define EVR_PULSE_ENA 0x00000001u      /* generator enabled */

/* FPInMap words */
#define EVR_FPIN_LEVSENS 0x20000000u
#define EVR_FPIN_BACKLEV 0x10000000u
#define EVR_FPIN_EXTLEV 0x08000000u
#define EVR_FPIN_EDGESENS 0x04000000u
#define EVR_FPIN_BACKEDGE 0x02000000u
#define EVR_FPIN_EXTEDGE 0x01000000u
#define EVR_FPIN_BACKDBUS 0x00FF0000u /* field: backward dbus bits */
#define EVR_FPIN_BACKEV 0x0000FF00u   /* field: backward event code */
#define EVR_FPIN_EXTEV 0x000000FFu    /* field: external event code */

/* CMLStruct.Control (16-bit) */
#define EVR_CML_MODE 0x0C20u /* field: mode, bits 11, 10 and 5 */
#define EVR_CML_OFF 0x0006u  /* both set while disabled */
#define EVR_CML_ENA 0x0001u  /* set while enabled */

/* Universal delay module pins, shifted left by 4 * dlymod in the GPIO words */
#define EVR_UNIVDLY_DIN 0x1u  /* serial data */
#define EVR_UNIVDLY_SCLK 0x2u /* shift clock */
#define EVR_UNIVDLY_LCLK 0x4u /* latch clock */
#define EVR_UNIVDLY_DIS 0x8u  /* disable, active high */

/* LogStatus (0x07C) */
#define EVR_LOG_LOGWRAP 0x80000000u /* all 512 entries valid */
#define EVR_LOG_LOGPOS 0x000001FFu  /* field: entry written next */

/* DataBufControl (0x020) */
#define EVR_DBUF_RXDBSTART 0x00008000u /* write: start reception */
#define EVR_DBUF_RXDBDONE 0x00004000u  /* read: complete; write: stop */
#define EVR_DBUF_RXDBERR 0x00002000u   /* read: buffer flagged bad */
#define EVR_DBUF_RXDBMODE 0x00001000u  /* receive mode on */
#define EVR_DBUF_RXDBSIZE 0x000007FFu  /* field: received bytes */

/* TxDataBufControl (0x024) */
#define EVR_TXDBUF_TXDBREADY 0x00100000u /* read: can take a buffer */
#define EVR_TXDBUF_TXDBSEND 0x00040000u  /* write: start the transmission */
#define EVR_TXDBUF_TXDBENA 0x00020000u
#define EVR_TXDBUF_TXDBMODE 0x00010000u /* transmit mode on */
#define EVR_TXDBUF_TXDB2K 0x00000800u   /* write: 2048 bytes, size field 0 */
#define EVR_TXDBUF_TXDBSIZE 0x000007FFu /* field: bytes to send */

/* ------------------------------------------------------------------------ */
/* Open, close and identification                                           */
/* ------------------------------------------------------------------------ */

/*
 * Opens device_name read-write and maps mem_window bytes of it from offset 0.
 * Returns the descriptor and stores the window in *pEr. Returns -1 with
 * errno telling why: EFAULT for a null pEr or device_name (nothing opened);
 * the open's errno when the node cannot be opened (*pEr unchanged); the
 * mapping's errno when the mapping fails (the descriptor is closed again and
 * *pEr holds MAP_FAILED, all bits set); EMFILE when the library's table of
 * open windows (EVR_MAX_WINDOWS entries) is full (nothing opened, *pEr
 * unchanged). Boards released by hand (close and munmap by the caller) do
 * not hold their entries. Prints nothing.
 */
#define EVR_MAX_WINDOWS 64
EVR_API int EvrOpenWindow(KelErRegs **pEr, const char *device_name, int mem_window);
/* EvrOpenWindow with EVR_MEM_WINDOW (0x8000 bytes). */
EVR_API int EvrOpen(KelErRegs **pEr, const char *device_name);
/* EvrOpenWindow with EVR_TG_MEM_WINDOW (0x40000 bytes). */
EVR_API int EvrTgOpen(KelErRegs **pEr, const char *device_name);
/*
 * Ends the descriptor interrupt threads of fd (see below), releases the
 * window that was mapped for fd, then closes fd and returns the close
 * call's result (0, or -1). The window released is the one that the open of
 * this very descriptor mapped, at its own length, whatever mem_window says;
 * a descriptor that has none (never opened here, or released by hand and
 * its number given to another file since) is only closed.
 */
EVR_API int EvrCloseWindow(int fd, int mem_window);
EVR_API int EvrClose(int fd);
EVR_API int EvrTgClose(int fd);
/* Form factor: bits 27..24 of FPGAVersion, 0..15. */
EVR_API int EvrGetFormFactor(volatile KelErRegs *pEr);

/* ------------------------------------------------------------------------ */
/* Receiver control                                                         */
/* ------------------------------------------------------------------------ */

/* Sets (state non-zero) or clears MSEN; returns EvrGetEnable. */
EVR_API int EvrEnable(volatile KelErRegs *pEr, int state);
/* Control & MSEN: 0x80000000 (negative) when enabled, else 0. */
EVR_API int EvrGetEnable(volatile KelErRegs *pEr);
/* Sets or clears OUTEN; returns EvrGetEnable (the receiver's state). */
EVR_API int EvrOutputEnable(volatile KelErRegs *pEr, int state);
/* Sets or clears Control FWD; returns EvrGetEventForwarding. */
EVR_API int EvrEnableEventForwarding(volatile KelErRegs *pEr, int enable);
/* Control & FWD: 0x40000000 when forwarding, else 0. */
EVR_API int EvrGetEventForwarding(volatile KelErRegs *pEr);
/*
 * 1 if IrqFlag VIO was set when read, else 0. With clear non-zero and VIO set,
 * writes VIO alone to IrqFlag, clearing no other flag.
 */
EVR_API int EvrGetViolation(volatile KelErRegs *pEr, int clear);

/* ------------------------------------------------------------------------ */
/* Event mapping RAM (ram 0 or 1; code 1..255; generator indices 0..31)      */
/* ------------------------------------------------------------------------ */

/*
 * Selects RAM ram (MAPSEL) and enables mapping (MAPENA) when enable is exactly
 * 1, disables it otherwise. Returns the Control value written, or -1.
 */
EVR_API int EvrMapRamEnable(volatile KelErRegs *pEr, int ram, int enable);
/*
 * Sets bit trig of PulseTrigger, bit set of PulseSet and bit clear of
 * PulseClear of entry [ram][code], each a read-modify-write in that order; an
 * index outside 0..31 (-1 for instance) skips its word. Returns 0, or -1.
 */
EVR_API int EvrSetPulseMap(volatile KelErRegs *pEr, int ram, int code, int trig, int set, int clear);
/* As EvrSetPulseMap, clearing the bits. */
EVR_API int EvrClearPulseMap(volatile KelErRegs *pEr, int ram, int code, int trig, int set, int clear);
/*
 * Set (enable non-zero) or clear one IntEvent action of entry [ram][code] by
 * a read-modify-write, every other bit as read: SAVE, LTS, LED, FWD, LOGEVT,
 * STOPLOG. Return 0, or -1 (nothing accessed). They write the RAM given,
 * whether or not it is the one in use.
 */
EVR_API int EvrSetFIFOEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
EVR_API int EvrSetLatchEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
EVR_API int EvrSetLedEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
EVR_API int EvrSetForwardEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
EVR_API int EvrSetLogEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
EVR_API int EvrSetLogStopEvent(volatile KelErRegs *pEr, int ram, int code, int enable);
/*
 * Prints the entries of RAM ram, codes 0 to 255, to standard output; each
 * entry's four words are read once, in order. An entry of four zero words
 * prints nothing; any other prints "Code 0x%02x (%3d): ", then "SAVE ",
 * "LTS ", "LED ", "FWD ", "STOPLOG ", "HB ", "RESPRSC ", "RESTS ", "TSCLK ",
 * "SEC1 ", "SEC0 " for its IntEvent bits (LOGEVT is not shown), then
 * "Trig %08x", "Set %08x", "Clear %08x" for its non-zero pulse words, then a
 * newline. Returns 0. A ram other than 0 or 1 reads and prints nothing and
 * returns -1.
 */
EVR_API int EvrDumpMapRam(volatile KelErRegs *pEr, int ram);

/* ------------------------------------------------------------------------ */
/* Pulse generators (pulse 0..31)                                           */
/* ------------------------------------------------------------------------ */

/*
 * Writes the generator's Width, then Delay, then Prescaler, unchanged and
 * unchecked; Control is not touched, nothing is read back. Returns 0, or -1.
 */
EVR_API int EvrSetPulseParams(volatile KelErRegs *pEr, int pulse, int presc, int delay, int width);
/* One read of Prescaler, Delay or Width; -1 for a bad pulse (and for a
 * register that holds 0xFFFFFFFF). */
EVR_API int EvrGetPulsePresc(volatile KelErRegs *pEr, int pulse);
EVR_API int EvrGetPulseDelay(volatile KelErRegs *pEr, int pulse);
EVR_API int EvrGetPulseWidth(volatile KelErRegs *pEr, int pulse);
/*
 * One read and one write of Control: polarity to NEG, map_reset_ena to
 * MAPRES, map_set_ena to MAPSET, map_trigger_ena to MAPTRIG, enable to ENA.
 * Tri-state arguments: 0 clears the bit, 1 sets it, any other value keeps it;
 * every other bit (PULSEOUT too) is written back as read. Returns 0, or -1.
 */
EVR_API int EvrSetPulseProperties(volatile KelErRegs *pEr, int pulse, int polarity, int map_reset_ena,
                                  int map_set_ena, int map_trigger_ena, int enable);
/*
 * Prints generators 0 to pulses - 1, one line each:
 * "Pulse %02x Presc %08x Delay %08x Width %08x Output %d" followed by
 * " NEG", " MAPRES", " MAPSET", " MAPTRIG", " ENA" for the bits set. A count
 * above 32 prints the 32 generators; 0 or less prints nothing.
 */
EVR_API void EvrDumpPulses(volatile KelErRegs *pEr, int pulses);

/* ------------------------------------------------------------------------ */
/* Prescalers and distributed-bus triggers                                  */
/* ------------------------------------------------------------------------ */

/* Sets (polarity non-zero) or clears Control PRSCPOL by a read-modify-write;
 * returns Control read back, masked to PRSCPOL: 0x8000 or 0. */
EVR_API int EvrSetPrescalerPolarity(volatile KelErRegs *pEr, int polarity);
/* Writes divisor div of prescaler presc (0..15); returns the register read
 * back, or -1. */
EVR_API int EvrSetPrescaler(volatile KelErRegs *pEr, int presc, int div);
/* The divisor of prescaler presc (0..15), or -1. */
EVR_API int EvrGetPrescaler(volatile KelErRegs *pEr, int presc);
/* Write a trigger mask (prescaler 0..15, distributed-bus bit dbus 0..7);
 * return the register read back, or -1. */
EVR_API int EvrSetPrescalerTrig(volatile KelErRegs *pEr, int prescaler, int trigs);
EVR_API int EvrSetDBusTrig(volatile KelErRegs *pEr, int dbus, int trigs);

/* ------------------------------------------------------------------------ */
/* Output mapping (16-bit map registers)                                    */
/* ------------------------------------------------------------------------ */

/*
 * Setters write the low 16 bits of map to the output's word and return the
 * word read back, 0..65535; getters return the word, 0..65535. Outputs: FP
 * 0..15 (words 16..31 only through the dump), Univ 0..31, TB 0..63; -1 for
 * another output. Dumps print words 0 to outputs - 1 as "FPOut[%d] %02x\n",
 * "UnivOut[%d] %02x\n" or "TBOut[%d] %02x\n"; a count above the table's
 * words (32, 32, 64) prints the whole table, 0 or less prints nothing.
 */
EVR_API int EvrSetFPOutMap(volatile KelErRegs *pEr, int output, int map);
EVR_API int EvrGetFPOutMap(volatile KelErRegs *pEr, int output);
EVR_API void EvrDumpFPOutMap(volatile KelErRegs *pEr, int outputs);
EVR_API int EvrSetUnivOutMap(volatile KelErRegs *pEr, int output, int map);
EVR_API int EvrGetUnivOutMap(volatile KelErRegs *pEr, int output);
EVR_API void EvrDumpUnivOutMap(volatile KelErRegs *pEr, int outputs);
EVR_API int EvrSetTBOutMap(volatile KelErRegs *pEr, int output, int map);
EVR_API int EvrGetTBOutMap(volatile KelErRegs *pEr, int output);
EVR_API void EvrDumpTBOutMap(volatile KelErRegs *pEr, int outputs);

/* ------------------------------------------------------------------------ */
/* External inputs (ttlin 0..15)                                            */
/* ------------------------------------------------------------------------ */

/*
 * Each setter changes only its own fields of input ttlin's FPInMap word by a
 * read-modify-write, then reads the word again: 0 when the board kept the
 * word written, -1 when not (the write stays) and for a bad argument (no
 * access). Flags: non-zero sets, 0 clears.
 */
/* EXTEV = code (a code outside 0..255 leaves EXTEV alone), EXTEDGE, EXTLEV. */
EVR_API int EvrSetExtEvent(volatile KelErRegs *pEr, int ttlin, int code, int edge_enable, int level_enable);
/* EXTEV of the word, 0..255; -1 for a bad ttlin. */
EVR_API int EvrGetExtEventCode(volatile KelErRegs *pEr, int ttlin);
/* BACKEV = code (a code outside 0..255 leaves BACKEV alone), BACKEDGE, BACKLEV. */
EVR_API int EvrSetBackEvent(volatile KelErRegs *pEr, int ttlin, int code, int edge_enable, int level_enable);
/* BACKDBUS = dbus; a dbus outside 0..255 is refused with -1. */
EVR_API int EvrSetBackDBus(volatile KelErRegs *pEr, int ttlin, int dbus);
/* EDGESENS, LEVSENS. */
EVR_API int EvrSetExtEdgeSensitivity(volatile KelErRegs *pEr, int ttlin, int edge);
EVR_API int EvrSetExtLevelSensitivity(volatile KelErRegs *pEr, int ttlin, int level);

/* ------------------------------------------------------------------------ */
/* CML outputs and fine delay (channel 0..7)                                */
/* ------------------------------------------------------------------------ */

/*
 * Read-modify-write of the channel's 16-bit CML Control: state non-zero
 * clears OFF and sets ENA, 0 sets OFF and clears ENA. Returns Control read
 * back, 0..65535, or -1.
 */
EVR_API int EvrCMLEnable(volatile KelErRegs *pEr, int channel, int state);
/*
 * Read-modify-write of CML Control: clears the MODE bits, then sets every bit
 * of the low 16 bits of mode (not masked to the field). Returns Control read
 * back, 0..65535, or -1.
 */
EVR_API int EvrSetCMLMode(volatile KelErRegs *pEr, int channel, int mode);
/* Writes the channel's FineDelay; returns it read back, or -1. */
EVR_API int EvrSetFineDelay(volatile KelErRegs *pEr, int channel, int delay);

/* ------------------------------------------------------------------------ */
/* GPIO and universal delay modules (dlymod 0..2)                           */
/* ------------------------------------------------------------------------ */

/* Module positions, and the distance in bits between their pin groups: the
 * pins of position dlymod are EVR_UNIVDLY_* << (EVR_UNIVDLY_SPACING * dlymod). */
#define EVR_UNIVDLY_MODULES 3
#define EVR_UNIVDLY_SPACING 4
/* GPIODir written by EvrUnivDlyEnable: pins 0-7 outputs for positions 0 and
 * 1, pins 0-11 outputs for position 2; every other pin an input. */
#define EVR_UNIVDLY_DIR_LOWER 0x000000FFu
#define EVR_UNIVDLY_DIR_UPPER 0x00000FFFu
/* GPIOOut pins that a load of position 0 or 1, or of position 2, drives low
 * in its base value: the serial pins (din, sclk, lclk) of the positions. */
#define EVR_UNIVDLY_SERIAL_LOWER 0x00000077u
#define EVR_UNIVDLY_SERIAL_UPPER 0x00000777u

/* The GPIOIn register value. */
EVR_API int EvrGetGPIOIn(volatile KelErRegs *pEr);
/* Write dout to GPIOOut, or dir to GPIODir (a set bit makes the pin an
 * output); return the register read back. */
EVR_API int EvrSetGPIOOut(volatile KelErRegs *pEr, int dout);
EVR_API int EvrSetGPIODir(volatile KelErRegs *pEr, int dir);
/*
 * Writes GPIODir (EVR_UNIVDLY_DIR_LOWER for positions 0 and 1,
 * EVR_UNIVDLY_DIR_UPPER for position 2), then a read-modify-write of GPIOOut
 * drives the module's disable pin: low (module on) for enable non-zero, high
 * for 0. Returns 0; -1 for a dlymod outside 0..2, with no access. Enabling
 * position 0 or 1 makes the pins of position 2 inputs again: enable
 * position 2 last.
 */
EVR_API int EvrUnivDlyEnable(volatile KelErRegs *pEr, int dlymod, int enable);
/*
 * Loads the module's two 10-bit delays (bits above 9 ignored): one read of
 * GPIOOut, then 222 writes that shift the 24-bit word S, S | 0x880 and S
 * again from bit 23 down (data, rising sclk, data for each bit; lclk pulse
 * after each word). Every write is the read value with the position's
 * EVR_UNIVDLY_SERIAL_* pins cleared, plus the serial pins: the disable pins
 * and all other pins keep their state. GPIODir is not touched: the module's
 * pins must already be outputs (EvrUnivDlyEnable). Returns 0; -1 for a dlymod
 * outside 0..2, with no access.
 */
EVR_API int EvrUnivDlySetDelay(volatile KelErRegs *pEr, int dlymod, int dly0, int dly1);

/* ------------------------------------------------------------------------ */
/* Event FIFO                                                               */
/* ------------------------------------------------------------------------ */

/*
 * Takes the oldest event out of the FIFO into *fe (host order): reads
 * IrqFlag, and while EVENT is set FIFOEvent, FIFOSeconds and FIFOTimestamp,
 * once each in that order; the board advances the FIFO on these reads.
 * Returns 0, or -1 when EVENT is clear (only IrqFlag read, *fe untouched).
 * fe->reserved is never written. Not atomic: one reader at a time.
 */
EVR_API int EvrGetFIFOEvent(volatile KelErRegs *pEr, FIFOEvent *fe);
/* Sets the trigger RSFIFO (read-modify-write of Control): empties the FIFO.
 * Returns Control read back. */
EVR_API int EvrClearFIFO(volatile KelErRegs *pEr);
/*
 * Takes every event out of the FIFO until EVENT reads clear, printing each
 * to standard output as "FIFO Code %08x, %08x:%08x\n" (code, seconds,
 * timestamp), oldest first. Returns 0.
 */
EVR_API int EvrDumpFIFO(volatile KelErRegs *pEr);

/* ------------------------------------------------------------------------ */
/* Event log                                                                */
/* ------------------------------------------------------------------------ */

/*
 * Log: 512 FIFOEvent entries in the window, written by the board in circular
 * order. The Control changes are read-modify-writes; trigger bits are only
 * ever set. No operation waits for the board to act.
 */
/* Sets the trigger LOGRST: empties the log. Returns Control read back. */
EVR_API int EvrClearLog(volatile KelErRegs *pEr);
/* Sets the trigger LOGEN (enable non-zero: start) or LOGDIS (0: stop);
 * returns EvrGetLogState. */
EVR_API int EvrEnableLog(volatile KelErRegs *pEr, int enable);
/* Status & LOGSTOP: 0x20 when the log is stopped, 0 while it runs. */
EVR_API int EvrGetLogState(volatile KelErRegs *pEr);
/* Sets (enable non-zero) or clears LOGSE; returns EvrGetLogStopEvent. */
EVR_API int EvrEnableLogStopEvent(volatile KelErRegs *pEr, int enable);
/* Control & LOGSE: 0x10 when a stop-log event stops the log, else 0. */
EVR_API int EvrGetLogStopEvent(volatile KelErRegs *pEr);
/* Valid entries: 512 when LOGWRAP is set, else the whole LogStatus value
 * (not masked to LOGPOS). One read. */
EVR_API int EvrGetLogEntries(volatile KelErRegs *pEr);
/* Index of the oldest entry: LOGPOS (0..511) when LOGWRAP is set, else 0. */
EVR_API int EvrGetLogStart(volatile KelErRegs *pEr);
/*
 * Prints the log oldest entry first to standard output, one line per entry:
 * "%02x Log Code %08x, %08x:%08x\n" with the line number from 1, the code,
 * the seconds and the timestamp. Reads LogStatus twice (start, then count),
 * at most 512 entries, the index wrapping from 511 to 0; never reads an
 * entry's reserved word; does not stop the log. Returns 0.
 */
EVR_API int EvrDumpLog(volatile KelErRegs *pEr);

/* ------------------------------------------------------------------------ */
/* Timestamping and clock divider                                           */
/* ------------------------------------------------------------------------ */

/* Register values as int (bit 31 set reads negative); nothing validated. */
/* One read of the live SecondsCounter or TimestampEventCounter. */
EVR_API int EvrGetSecondsCounter(volatile KelErRegs *pEr);
EVR_API int EvrGetTimestampCounter(volatile KelErRegs *pEr);
/*
 * Sets the trigger LTSLATCH (one read-modify-write of Control), which
 * latches both counters, then returns TimestampLatch. Call
 * EvrGetSecondsLatch next for the seconds of the same latch.
 */
EVR_API int EvrGetTimestampLatch(volatile KelErRegs *pEr);
/* SecondsLatch as the last latch (software or event) left it; no trigger. */
EVR_API int EvrGetSecondsLatch(volatile KelErRegs *pEr);
/* Sets (enable non-zero) or clears DSDBUS: the timestamp counter taken from
 * the distributed bus. Returns Control read back. */
EVR_API int EvrSetTimestampDBus(volatile KelErRegs *pEr, int enable);
/* Writes div unchanged to EvCntPresc; returns it read back. */
EVR_API int EvrSetTimestampDivider(volatile KelErRegs *pEr, int div);
/* The FracDiv word, opaque to the library. */
EVR_API int EvrGetFracDiv(volatile KelErRegs *pEr);
/* Writes fracdiv unchanged to FracDiv; returns it read back. */
EVR_API int EvrSetFracDiv(volatile KelErRegs *pEr, int fracdiv);

/* ------------------------------------------------------------------------ */
/* Data buffer receive and transmit                                         */
/* ------------------------------------------------------------------------ */

/*
 * Databuf and TxDatabuf are byte strings of EVR_DBUF_BYTES each, copied in
 * address order without conversion: the first byte received or sent is at
 * the lowest address. A received buffer is 0..2047 bytes; a sent one 4..2048
 * bytes, a multiple of 4.
 */
#define EVR_DBUF_BYTES 2048

/* The DataBufControl register value. */
EVR_API int EvrGetDBufStatus(volatile KelErRegs *pEr);
/*
 * Writes the whole of DataBufControl: RXDBMODE alone (enable non-zero) or 0.
 * Returns EvrGetDBufStatus read after the write.
 */
EVR_API int EvrSetDBufMode(volatile KelErRegs *pEr, int enable);
/*
 * Starts (enable non-zero: sets RXDBSTART) or stops (sets RXDBDONE) reception
 * by a read-modify-write of DataBufControl; no bit is cleared. Returns
 * EvrGetDBufStatus read after the write.
 */
EVR_API int EvrReceiveDBuf(volatile KelErRegs *pEr, int enable);
/*
 * Copies the received buffer into dbuf (capacity size bytes) and returns its
 * size. Returns -1 with nothing copied when receive mode is off, no buffer is
 * complete, or it is larger than size (a negative size included); returns -1
 * after copying it when the board flags it bad. Reads DataBufControl once,
 * writes nothing to the board: it neither acknowledges the buffer nor
 * restarts reception.
 */
EVR_API int EvrGetDBuf(volatile KelErRegs *pEr, char *dbuf, int size);
/* The TxDataBufControl register value. */
EVR_API int EvrGetTxDBufStatus(volatile KelErRegs *pEr);
/*
 * Writes the whole of TxDataBufControl: TXDBMODE alone (enable non-zero) or
 * 0. Returns EvrGetTxDBufStatus read after the write.
 */
EVR_API int EvrSetTxDBufMode(volatile KelErRegs *pEr, int enable);
/*
 * Copies size bytes of dbuf to TxDatabuf and starts their transmission:
 * TxDataBufControl as read, with TXDB2K and the size field replaced by
 * size (2048 is TXDB2K alone), TXDBSEND cleared and TXDBENA set, then the
 * same word with TXDBSEND. Returns size, without waiting for the board to
 * send. Returns -1, reading nothing of dbuf and writing nothing, when
 * transmit mode is off, TXDBREADY is clear, or size is not a multiple of 4
 * in 4..2048.
 */
EVR_API int EvrSendTxDBuf(volatile KelErRegs *pEr, const char *dbuf, int size);

/* ------------------------------------------------------------------------ */
/* Interrupt flags and enables                                              */
/* ------------------------------------------------------------------------ */

/*
 * None of these fails or checks its argument; each returns a register value
 * (bit 31 set reads negative). A handler finds what raised an interrupt with
 * EvrGetIrqFlags and clears it with EvrClearIrqFlags.
 */
/* Reads IrqFlag once: the pending flags. */
EVR_API int EvrGetIrqFlags(volatile KelErRegs *pEr);
/*
 * Writes mask to IrqFlag, which clears the flags whose bit is 1 and no other
 * (no read-modify-write), then returns IrqFlag read again: the flags still
 * set, those raised since the write included.
 */
EVR_API int EvrClearIrqFlags(volatile KelErRegs *pEr, int mask);
/* Reads IrqEnable once: the enables. */
EVR_API int EvrGetIrqEnable(volatile KelErRegs *pEr);
/*
 * Replaces every enable with mask's bits, except EVR_IRQ_BIT30, which stays
 * set if the board showed it set (mask may set it, never clear it): reads
 * IrqEnable, writes mask | its bit 30, and returns IrqEnable read back. The
 * read and the write are not atomic: callers serialise changes of the
 * enables.
 */
EVR_API int EvrIrqEnable(volatile KelErRegs *pEr, int mask);
/* Writes map unchanged to PulseIrqMap; returns it read back. */
EVR_API int EvrSetPulseIrqMap(volatile KelErRegs *pEr, int map);

/* ------------------------------------------------------------------------ */
/* Interrupt delivery threads                                               */
/* ------------------------------------------------------------------------ */

/*
 * The board's interrupts reach a caller's handler on a thread of the
 * library, an EPICS thread at priority 95 with the medium stack size, one
 * call at a time per thread; the next interrupt is taken only after the
 * handler returns. A null handler is allowed: its thread takes the
 * interrupts and calls nothing. The handler services the board (flags above,
 * the FIFO, the data buffer) and then re-arms with its scheme's operation;
 * each assignment arms once. None of these operations reports a failure.
 *
 * Signal scheme: each assignment starts its own thread "evrIrqHandler",
 * which blocks SIGIO for itself and waits for it with sigwait, and directs
 * the descriptor's SIGIO at that thread alone (F_SETOWN_EX, F_OWNER_TID):
 * no other thread ever receives it, whatever it blocks, so a handler busy
 * with one board never delays another board's interrupt. The handler is
 * called with the signal number. The library installs no SIGIO action: a
 * program's own SIGIO action and its own asynchronous descriptors keep
 * working as before. A signal thread never ends; after EvrClose its
 * descriptor raises nothing more. A caller that starts a signal thread with
 * EvrIrqHandlerThreadCreate and directs SIGIO at the process itself blocks
 * SIGIO in its other threads.
 *
 * Descriptor scheme: a thread "evrIrqFdHandler" waits until its own copy of
 * the descriptor is readable, reads 4 bytes and calls the handler with them,
 * in host order as they lie in memory. A read interrupted by a signal
 * (EINTR) is made again. Any other read that does not return 4 bytes (a
 * short read, end of file, an error) ends the thread after the EPICS error
 * log line "Read failed, return value: %d\n" with the read's result, without
 * a handler call; the caller is not told otherwise. EvrClose (and
 * EvrTgClose, EvrCloseWindow) of the descriptor ends its threads before it
 * closes it and waits until they have ended (one that the board holds in a
 * read ends when the read returns): no handler call is made after it, and
 * no thread reads the number again. A handler may close its own
 * descriptor; its thread then ends when the handler returns. Each
 * assignment has a record of its own (descriptor and handler), so up to
 * EVR_MAX_FD_IRQ_THREADS assignments, on the same or different descriptors,
 * run side by side; a thread that ends frees its record. An assignment
 * beyond that starts no thread and logs
 * "evrIrqFdHandler not started for fd %d: all %d descriptor threads in use\n".
 */
#define EVR_MAX_FD_IRQ_THREADS EVR_MAX_WINDOWS

/* A caller's interrupt handler; it runs on a thread of the library. */
typedef void (*EvrIrqHandler)(int);

/*
 * Signal scheme for fd: a thread as EvrIrqHandlerThreadCreate(handler)
 * starts, F_SETOWN_EX to that thread, O_ASYNC added to the descriptor's
 * status flags, EvrIrqHandled(fd). pEr is not used.
 */
EVR_API void EvrIrqAssignHandler(volatile KelErRegs *pEr, int fd, EvrIrqHandler handler);
/* Re-arms the signal scheme: ioctl request 0xDC01 on fd, no argument. */
EVR_API void EvrIrqHandled(int fd);
/*
 * Descriptor scheme for fd: EvrIrqFdHandlerThreadCreate(fd, handler), then
 * EvrIrqFdHandled(fd), which arms even when the thread start was refused.
 */
EVR_API void EvrIrqFdAssignHandler(int fd, EvrIrqHandler handler);
/* Re-arms the descriptor scheme: writes the 4-byte value 1 to fd. */
EVR_API void EvrIrqFdHandled(int fd);
/* Starts a thread "evrIrqHandler" for handler; returns once it waits. */
EVR_API void EvrIrqHandlerThreadCreate(EvrIrqHandler handler);
/* Starts a thread "evrIrqFdHandler" reading fd, or refuses (see above). */
EVR_API void EvrIrqFdHandlerThreadCreate(int fd, EvrIrqHandler handler);
/* Does nothing: interrupts keep coming to the handler. */
EVR_API void EvrIrqUnassignHandler(int vector, EvrIrqHandler handler);

/* ------------------------------------------------------------------------ */
/* Diagnostic counters and dumps                                            */
/* ------------------------------------------------------------------------ */

#define EVR_DIAG_COUNTERS 32 /* DiagCounter[0..31] */
/* EvrGetDiagCounter's answer for an index outside 0..31. */
#define EVR_DIAG_NOCOUNTER 0xFFFFFFFFu

/*
 * Writes 0xFFFFFFFF (enable non-zero: all counters run) or 0 (all stop) to
 * DiagCE; returns DiagCE read back (-1 when it reads all ones).
 */
EVR_API int EvrEnableDiagCounters(volatile KelErRegs *pEr, int enable);
/* Writes 0xFFFFFFFF, then 0, to DiagReset: clears every counter. */
EVR_API void EvrClearDiagCounters(volatile KelErRegs *pEr);
/*
 * DiagCounter[idx], idx 0..31. Any other idx (a negative one included) reads
 * nothing and returns EVR_DIAG_NOCOUNTER, the library's -1 as unsigned; a
 * counter can read that value too, so callers keep idx in range.
 */
EVR_API uint32_t EvrGetDiagCounter(volatile KelErRegs *pEr, int idx);
/*
 * Prints Status, Control, IrqFlag and DataBufControl to standard output, one
 * line each, each register read once, with the mnemonics of its set bits:
 *   "Status %08x " LEGVIO LOGSTOP
 *   "Control %08x: " MSEN FWD TXLP RXLP DSDBUS MAPENA MAPSEL
 *   "IRQ Flag %08x: " IRQEN DBUF PULSE EVENT HB FF VIO
 *   "DataBufControl %08x"
 * each mnemonic followed by a space.
 */
EVR_API void EvrDumpStatus(volatile KelErRegs *pEr);
/*
 * Prints the words at 0x000..0x5FF to standard output as register values,
 * eight to a line: "%08x: " with the offset of the line, then "%08x " for
 * each word; 48 lines. Only reads the board.
 */
EVR_API void EvrDumpHex(volatile KelErRegs *pEr);

/* ------------------------------------------------------------------------ */
/* IOC shell                                                                */
/* ------------------------------------------------------------------------ */

/*
 * Debug level, set by the IOC shell command "erapiDebugSet"; 0 at load. The
 * library itself never reads it.
 *
 * The IOC shell commands are registered by the registrars that an IOC's
 * database definition names (drvKel.dbd): pvar_func_drvKelRegister
 * registers "evrEEPROMFixup" and "erapiDebugSet erapi debug level" (an
 * integer, stored as unsigned), pvar_func_evrEEPROMFixupRegister only
 * "evrEEPROMFixup", which this library does not support: it prints
 * "ERROR: command evrEEPROMFixupCall not supported in Linux." to the shell's
 * standard output and does nothing else.
 */
EVR_API extern unsigned int erapiDebug;

/* ------------------------------------------------------------------------ */
/* Layout checks                                                            */
/* ------------------------------------------------------------------------ */

#if defined(__cplusplus)
#define EVR_LAYOUT_CHECK(cond, name) static_assert(cond, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define EVR_LAYOUT_CHECK(cond, name) _Static_assert(cond, #name)
#else
#define EVR_LAYOUT_CHECK(cond, name) typedef char evr_layout_check_##name[(cond) ? 1 : -1]
#endif
#define EVR_AT(field, off) EVR_LAYOUT_CHECK(offsetof(KelErRegs, field) == (off), field)

EVR_LAYOUT_CHECK(sizeof(PulseStruct) == 0x10, PulseStruct_size);
EVR_LAYOUT_CHECK(sizeof(CMLStruct) == 0x20, CMLStruct_size);
EVR_LAYOUT_CHECK(offsetof(CMLStruct, TrigPos) == 0x10, CML_TrigPos);
EVR_LAYOUT_CHECK(offsetof(CMLStruct, Control) == 0x12, CML_Control);
EVR_LAYOUT_CHECK(offsetof(CMLStruct, HighPeriod) == 0x14, CML_HighPeriod);
EVR_LAYOUT_CHECK(offsetof(CMLStruct, LowPeriod) == 0x16, CML_LowPeriod);
EVR_LAYOUT_CHECK(offsetof(CMLStruct, SamplePos) == 0x18, CML_SamplePos);
EVR_LAYOUT_CHECK(sizeof(MapRamItemStruct) == 0x10, MapRamItemStruct_size);
EVR_LAYOUT_CHECK(sizeof(FIFOEvent) == 0x10, FIFOEvent_size);
EVR_LAYOUT_CHECK(sizeof(KelErRegs) == 0x40000, KelErRegs_size);
EVR_AT(Status, 0x000);
EVR_AT(Control, 0x004);
EVR_AT(IrqFlag, 0x008);
EVR_AT(IrqEnable, 0x00C);
EVR_AT(PulseIrqMap, 0x010);
EVR_AT(Resv0x0014, 0x014);
EVR_AT(Resv0x0018, 0x018);
EVR_AT(Resv0x001C, 0x01C);
EVR_AT(DataBufControl, 0x020);
EVR_AT(TxDataBufControl, 0x024);
EVR_AT(Resv0x0028, 0x028);
EVR_AT(FPGAVersion, 0x02C);
EVR_AT(Resv0x0030, 0x030);
EVR_AT(EvCntPresc, 0x040);
EVR_AT(EvCntControl, 0x044);
EVR_AT(Resv0x0048, 0x048);
EVR_AT(UsecDiv, 0x04C);
EVR_AT(ClockControl, 0x050);
EVR_AT(Resv0x0054, 0x054);
EVR_AT(SecondsShift, 0x05C);
EVR_AT(SecondsCounter, 0x060);
EVR_AT(TimestampEventCounter, 0x064);
EVR_AT(SecondsLatch, 0x068);
EVR_AT(TimestampLatch, 0x06C);
EVR_AT(FIFOSeconds, 0x070);
EVR_AT(FIFOTimestamp, 0x074);
EVR_AT(FIFOEvent, 0x078);
EVR_AT(LogStatus, 0x07C);
EVR_AT(FracDiv, 0x080);
EVR_AT(Resv0x0084, 0x084);
EVR_AT(RxInitPS, 0x088);
EVR_AT(Resv0x008C, 0x08C);
EVR_AT(GPIODir, 0x090);
EVR_AT(GPIOIn, 0x094);
EVR_AT(GPIOOut, 0x098);
EVR_AT(Resv0x009Cto0x00FC, 0x09C);
EVR_AT(Prescaler, 0x100);
EVR_AT(PrescalerTrig, 0x140);
EVR_AT(DBusTrig, 0x180);
EVR_AT(Resv0x01C0, 0x1A0);
EVR_AT(Pulse, 0x200);
EVR_AT(FPOutMap, 0x400);
EVR_AT(UnivOutMap, 0x440);
EVR_AT(TBOutMap, 0x480);
EVR_AT(FPInMap, 0x500);
EVR_AT(UnivInMap, 0x540);
EVR_AT(FineDelay, 0x580);
EVR_AT(Resv0x05A0, 0x5A0);
EVR_AT(CML, 0x600);
EVR_AT(Resv0x0700, 0x700);
EVR_AT(Databuf, 0x800);
EVR_AT(DiagIn, 0x1000);
EVR_AT(DiagCE, 0x1004);
EVR_AT(DiagReset, 0x1008);
EVR_AT(Resv0x100C, 0x100C);
EVR_AT(DiagCounter, 0x1080);
EVR_AT(Resv0x1100, 0x1100);
EVR_AT(TxDatabuf, 0x1800);
EVR_AT(Log, 0x2000);
EVR_AT(MapRam, 0x4000);
EVR_AT(Resv0x6000, 0x6000);
EVR_AT(Resv0x8000, 0x8000);
EVR_AT(GTXMem, 0x20000);

#undef EVR_AT

#ifdef __cplusplus
}
#endif

#endif /* KEL_ERAPI_H */
