// regAccess.h - the only way the library touches the board's register window.
//
// Every register is big-endian. Each helper is one volatile access of the
// register's own width plus the byte-order conversion; read-modify-write is
// one load and one store, read-back a second load of the same register. The
// data buffer areas are copied one volatile byte access at a time.
#ifndef KEL_REGACCESS_H
#define KEL_REGACCESS_H

#include <cstddef>
#include <cstdint>

namespace kel {

// Byte order -----------------------------------------------------------------

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr uint32_t be32(uint32_t v) { return v; }
constexpr uint16_t be16(uint16_t v) { return v; }
#elif defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr uint32_t be32(uint32_t v) { return __builtin_bswap32(v); }
constexpr uint16_t be16(uint16_t v) { return __builtin_bswap16(v); }
#else
#error "unknown host byte order"
#endif

// Register fields: a field is its mask, the shift is derived ------------------

constexpr unsigned fieldShift(uint32_t mask) { return static_cast<unsigned>(__builtin_ctz(mask)); }

constexpr uint32_t fieldGet(uint32_t mask, uint32_t reg) { return (reg & mask) >> fieldShift(mask); }

constexpr uint32_t fieldPrep(uint32_t mask, uint32_t val) { return (val << fieldShift(mask)) & mask; }

constexpr uint32_t setOrClear(uint32_t reg, uint32_t bits, bool on) {
  return on ? (reg | bits) : (reg & ~bits);
}

// 32-bit registers -----------------------------------------------------------

inline uint32_t read32(const volatile uint32_t &reg) { return be32(reg); }

inline void write32(volatile uint32_t &reg, uint32_t val) { reg = be32(val); }

// Clears the bits of clr, then sets those of set; every other bit as read.
inline uint32_t modify32(volatile uint32_t &reg, uint32_t clr, uint32_t set) {
  const uint32_t val = (read32(reg) & ~clr) | set;
  write32(reg, val);
  return val;
}

inline uint32_t writeReadBack32(volatile uint32_t &reg, uint32_t val) {
  write32(reg, val);
  return read32(reg);
}

inline uint32_t modifyReadBack32(volatile uint32_t &reg, uint32_t clr, uint32_t set) {
  modify32(reg, clr, set);
  return read32(reg);
}

// 16-bit registers -----------------------------------------------------------

inline uint16_t read16(const volatile uint16_t &reg) { return be16(reg); }

inline void write16(volatile uint16_t &reg, uint16_t val) { reg = be16(val); }

inline uint16_t modify16(volatile uint16_t &reg, uint16_t clr, uint16_t set) {
  const uint16_t val = static_cast<uint16_t>((read16(reg) & ~clr) | set);
  write16(reg, val);
  return val;
}

inline uint16_t writeReadBack16(volatile uint16_t &reg, uint16_t val) {
  write16(reg, val);
  return read16(reg);
}

inline uint16_t modifyReadBack16(volatile uint16_t &reg, uint16_t clr, uint16_t set) {
  modify16(reg, clr, set);
  return read16(reg);
}

// Byte areas (the data buffers) ---------------------------------------------
//
// The board takes its data buffers one byte at a time, in address order,
// each byte once: every byte is a volatile access of its own, which the
// compiler may neither merge into wider ones nor reorder, and no conversion.

inline uint8_t read8(const volatile uint8_t &reg) { return reg; }

inline void write8(volatile uint8_t &reg, uint8_t val) { reg = val; }

inline void copyFromBoard(void *dst, const volatile uint32_t *area, size_t bytes) {
  const auto *from = reinterpret_cast<const volatile uint8_t *>(area);
  auto *to = static_cast<uint8_t *>(dst);
  for (size_t i = 0; i < bytes; ++i)
    to[i] = read8(from[i]);
}

inline void copyToBoard(volatile uint32_t *area, const void *src, size_t bytes) {
  auto *to = reinterpret_cast<volatile uint8_t *>(area);
  const auto *from = static_cast<const uint8_t *>(src);
  for (size_t i = 0; i < bytes; ++i)
    write8(to[i], from[i]);
}

// Index arguments are ints checked as unsigned values, so a negative index is
// out of range too.
constexpr bool inRange(int idx, unsigned count) { return static_cast<unsigned>(idx) < count; }

// Register values cross the C interface as int: bit 31 set reads negative.
constexpr int asInt(uint32_t v) { return static_cast<int>(v); }

} // namespace kel

#endif // KEL_REGACCESS_H
