// Fuzz target: the simulator's settings, as a program's environment gives
// them, checked as the simulator checks them when it loads. An input is
// lines "NAME=value"; the names are KELSIM_NODES, KELSIM_FIRMWARE,
// KELSIM_FORM_FACTOR, KELSIM_EVENTS, KELSIM_EVENT_RATE and KELSIM_RATES (any
// other line is left out). A KELSIM_RATES that is usable also gives a
// sequence whose first events must come in time order.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "envSequence.h"
#include "kelsimSequence.h"

namespace {

constexpr const char *kNames[] = {"KELSIM_NODES",  "KELSIM_FIRMWARE",   "KELSIM_FORM_FACTOR",
                                  "KELSIM_EVENTS", "KELSIM_EVENT_RATE", "KELSIM_RATES"};
constexpr int kSettings = sizeof kNames / sizeof kNames[0];
std::string values[kSettings];
bool set[kSettings];

const char *lookup(const char *name) {
  for (int i = 0; i < kSettings; ++i)
    if (strcmp(name, kNames[i]) == 0)
      return set[i] ? values[i].c_str() : nullptr;
  return nullptr;
}

void ratesInOrder(const char *rates) {
  kelsim_sequence seq;
  char err[64];
  if (kelsim_seq_rates(&seq, rates, err, sizeof err) != 0) {
    if (memchr(err, '\0', sizeof err) == nullptr)
      abort();
    return;
  }
  uint64_t last = 0;
  for (int i = 0; i < 256; ++i) {
    int code = -1;
    uint64_t at = 0;
    if (kelsim_seq_next(&seq, &code, &at) != 1 || at < last || code < 0 || code > 255)
      abort();
    last = at;
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  for (bool &s : set)
    s = false;
  const std::string text(reinterpret_cast<const char *>(data), size);
  for (size_t pos = 0; pos <= text.size();) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos)
      end = text.size();
    const std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    const size_t eq = line.find('=');
    for (int i = 0; i < kSettings && eq != std::string::npos; ++i) {
      if (line.compare(0, eq, kNames[i]) == 0 && strlen(kNames[i]) == eq) {
        // A value as the environment holds it: up to its first NUL.
        values[i] = line.substr(eq + 1).c_str();
        set[i] = true;
      }
    }
  }
  kelsim::settingsUsable(lookup);
  if (set[5])
    ratesInOrder(values[5].c_str());
  return 0;
}
