// netFeed.h - the boards of a process on a timing network (KELSIM_NETWORK).
#ifndef KELSIM_NETFEED_H
#define KELSIM_NETFEED_H

#include <cstdint>

namespace kelsim {

// The network's file, and a board of this process on it with its delay.
void netSetLink(const char *path);
void netAddBoard(int n, uint64_t delay);
// A process opens a node: the thread that takes the stream starts.
void netNodeOpened();

} // namespace kelsim

#endif
