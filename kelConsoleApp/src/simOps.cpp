// simOps.cpp - finding the simulator's operations in the process.
#include "simOps.h"

#include <dlfcn.h>
#include <pthread.h>

namespace kelconsole {

SimOps sim;

namespace {

bool simFound = false;
pthread_once_t lookedFor = PTHREAD_ONCE_INIT;

template <class F> bool resolve(const char *name, F &fn) {
  fn = reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
  return fn != nullptr;
}

// Stops at the first missing name: earlier fields may then be set, but simFound stays false, so a
// partial set never counts as available.
void lookForSim() {
#define KEL_OP_RESOLVE(name)                                                                                 \
  if (!resolve(#name, sim.name))                                                                             \
    return;
  KEL_SIM_OPS(KEL_OP_RESOLVE)
#undef KEL_OP_RESOLVE
  simFound = true;
}

} // namespace

bool simAvailable() {
  // Concurrent first callers wait here until the lookup ends, so simFound needs no lock.
  pthread_once(&lookedFor, lookForSim);
  return simFound;
}

} // namespace kelconsole
