// ops.cpp - resolving the library's and the simulator's operations.
#include "ops.h"

#include <dlfcn.h>

namespace kelshell {

// Fills two tables of function pointers by symbol name, lib for the driver library and sim for the
// simulated board. The lists in ops.h generate both the fields and the lookups, so the two cannot
// drift apart.
LibraryOps lib;
SimOps sim;

namespace {

bool simFound = false;

template <class F> bool resolve(void *handle, const char *name, F &fn) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
  return fn != nullptr;
}

} // namespace

const char *resolveLibrary(void *handle) {
#define KEL_OP_RESOLVE(name)                                                                                 \
  if (!resolve(handle, #name, lib.name))                                                                     \
    return #name;
  KEL_LIBRARY_OPS(KEL_OP_RESOLVE)
#undef KEL_OP_RESOLVE
  return nullptr;
}

bool resolveSim() {
  // Cleared first, so that a lookup that fails midway leaves simAvailable() false, although
  // earlier fields of sim are already set.
  simFound = false;
#define KEL_OP_RESOLVE(name)                                                                                 \
  if (!resolve(RTLD_DEFAULT, #name, sim.name))                                                               \
    return false;
  KEL_SIM_OPS(KEL_OP_RESOLVE)
#undef KEL_OP_RESOLVE
  simFound = true;
  return true;
}

bool simAvailable() { return simFound; }

} // namespace kelshell
