// ring.h - a record of fixed size that keeps the newest entries of a long
// run and counts the ones it had to let go. No allocation, no locks of its
// own: the caller holds the model lock (the access trap fills one from its
// signal handlers).
#ifndef KELSIM_RING_H
#define KELSIM_RING_H

#include <cstddef>
#include <cstdint>

namespace kelsim {

template <class T, size_t N> class Ring {
public:
  // Adds an entry; when full, the oldest goes and is counted as dropped.
  void push(const T &entry) {
    items_[(first_ + len_) % N] = entry;
    if (len_ < N) {
      ++len_;
    } else {
      first_ = (first_ + 1) % N;
      ++dropped_;
    }
  }
  // Entries kept, at most N; entry 0 is the oldest kept.
  size_t size() const { return len_; }
  const T &at(size_t i) const { return items_[(first_ + i) % N]; }
  // Entries let go since the last clear.
  uint64_t dropped() const { return dropped_; }
  void clear() {
    first_ = 0;
    len_ = 0;
    dropped_ = 0;
  }
  static constexpr size_t capacity() { return N; }

private:
  T items_[N]{};
  size_t first_ = 0;
  size_t len_ = 0;
  uint64_t dropped_ = 0;
};

} // namespace kelsim

#endif
