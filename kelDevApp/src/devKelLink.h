// devKelLink.h - the links of the board's records: "@<board> <function>
// [arguments]" in an INST_IO link, resolved against a table of functions.
#ifndef KEL_DEV_LINK_H
#define KEL_DEV_LINK_H

#include <cstddef>

namespace devkel {

constexpr int kMaxArgs = 3;

// What a function's argument names and the values it takes.
struct ArgRange {
  const char *what; // "ram", "code", "pulse", ...
  int lo, hi;
};

inline constexpr ArgRange kRam = {"ram", 0, 1};
inline constexpr ArgRange kCode = {"event code", 1, 255};
inline constexpr ArgRange kPulse = {"pulse generator", 0, 31};
inline constexpr ArgRange kPrescaler = {"prescaler", 0, 15};
inline constexpr ArgRange kFPOut = {"front panel output", 0, 15};
inline constexpr ArgRange kUnivOut = {"universal output", 0, 31};
inline constexpr ArgRange kTBOut = {"TB output", 0, 63};
inline constexpr ArgRange kDiag = {"diagnostic counter", 0, 31};
inline constexpr ArgRange kBit = {"bit", 0, 31}; // of a 32-bit register
inline constexpr ArgRange kInput = {"front panel input", 0, 15};
inline constexpr ArgRange kCml = {"CML output", 0, 7};
inline constexpr ArgRange kDelayModule = {"delay module", 0, 2};
inline constexpr ArgRange kDBusBit = {"distributed bus bit", 0, 7};

// A parsed link: the board's name and the arguments after the function.
struct Link {
  char board[64];
  char function[64];
  int nargs;
  int arg[kMaxArgs];
};

// Splits the text of the link. False, with the reason in why, when it is not
// "<board> <function> [integers]".
bool parseLink(const char *text, Link *link, char *why, size_t whyLen);
// Checks the link's arguments against ranges (n of them). False, with the
// reason in why, when their count differs or one is out of range.
bool checkArgs(const Link &link, const ArgRange *const *ranges, int n, char *why, size_t whyLen);

} // namespace devkel

#endif
