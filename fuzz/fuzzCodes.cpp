// Fuzz target: a file of event codes (KELSIM_EVENTS, the console's
// kelSimEventFile), read as the simulator reads it. An input is a
// first byte, how many codes the caller takes, then the file's bytes. Codes
// read back must be 0..255 and no more than asked for, and written out again
// as decimal words they must read back the same.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kelsimSequence.h"

namespace {

// A file in memory, with a path that the reader opens like any other.
struct MemFile {
  int fd = memfd_create("codes", MFD_CLOEXEC);
  char path[64];
  MemFile() {
    if (fd < 0)
      abort();
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  }
  void hold(const void *bytes, size_t n) {
    if (ftruncate(fd, 0) != 0 || pwrite(fd, bytes, n, 0) != static_cast<ssize_t>(n))
      abort();
  }
};

long readCodes(MemFile &f, std::vector<int> &codes, char *err, size_t errlen) {
  const long n = kelsim_read_codes(f.path, codes.data(), codes.size(), err, errlen);
  if (n < 0 ? memchr(err, '\0', errlen) == nullptr : static_cast<size_t>(n) > codes.size())
    abort();
  return n;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static MemFile file;
  if (size == 0)
    return 0;
  file.hold(data + 1, size - 1);
  std::vector<int> codes(data[0] % 128, -1);
  char err[80];
  const long n = readCodes(file, codes, err, sizeof err);
  if (n < 0)
    return 0;
  std::string again;
  for (long i = 0; i < n; ++i) {
    if (codes[i] < 0 || codes[i] > 255)
      abort();
    again += std::to_string(codes[i]) + (i % 7 == 6 ? "\n" : " ");
  }
  file.hold(again.data(), again.size());
  std::vector<int> back(codes.size(), -1);
  if (readCodes(file, back, err, sizeof err) != n ||
      !std::equal(codes.begin(), codes.begin() + n, back.begin()))
    abort();
  return 0;
}
