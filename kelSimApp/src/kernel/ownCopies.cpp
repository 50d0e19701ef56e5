// ownCopies.cpp - the simulator's own memcpy, memmove and memset, and the
// decoder's. The simulator does its work inside the program's faults; a
// runtime that interposes these (ThreadSanitizer's interceptors) may run the
// program's deferred signal handlers or its reports from them, which would
// re-enter the simulator while it holds the board. Hidden: the program's
// own calls still reach the C library, or the runtime.
#include <elf.h>
// EPICS Base's include folder has a link.h of its own, which EPICS's make
// puts before the system's folders: there, the C library's by its path.
#ifdef KEL_EPICS_MAKE
#include "/usr/include/link.h"
#else
#include <link.h>
#endif
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {

__attribute__((visibility("hidden"))) void *memcpy(void *to, const void *from, size_t n) {
  void *d = to;
  asm volatile("rep movsb" : "+D"(d), "+S"(from), "+c"(n)::"memory");
  return to;
}

__attribute__((visibility("hidden"))) void *memmove(void *to, const void *from, size_t n) {
  if (reinterpret_cast<uintptr_t>(to) - reinterpret_cast<uintptr_t>(from) >= n)
    return memcpy(to, from, n);
  // Overlapping with the destination above: backwards.
  void *d = static_cast<uint8_t *>(to) + n - 1;
  const void *s = static_cast<const uint8_t *>(from) + n - 1;
  asm volatile("std\n\trep movsb\n\tcld" : "+D"(d), "+S"(s), "+c"(n)::"memory");
  return to;
}

__attribute__((visibility("hidden"))) void *memset(void *to, int c, size_t n) {
  void *d = to;
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return to;
}

} // extern "C"

namespace {

// The decoder's calls of these, pointed at the simulator's own copies in its
// global offset table (made writable for the change where it is read-only).
struct Own {
  const char *name;
  void *fn;
};

const Own kOwn[] = {{"memcpy", reinterpret_cast<void *>(memcpy)},
                    {"memmove", reinterpret_cast<void *>(memmove)},
                    {"memset", reinterpret_cast<void *>(memset)}};

uintptr_t absolute(const dl_phdr_info *info, uintptr_t p) {
  return p < info->dlpi_addr ? p + info->dlpi_addr : p;
}

void point(const dl_phdr_info *info, const ElfW(Rela) * rel, size_t bytes, const ElfW(Sym) * symtab,
           const char *strtab, uintptr_t relroLo, uintptr_t relroHi) {
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  for (size_t i = 0; i < bytes / sizeof *rel; ++i) {
    const unsigned type = ELF64_R_TYPE(rel[i].r_info);
    if (type != R_X86_64_JUMP_SLOT && type != R_X86_64_GLOB_DAT)
      continue;
    const char *name = strtab + symtab[ELF64_R_SYM(rel[i].r_info)].st_name;
    for (const Own &own : kOwn) {
      if (strcmp(name, own.name) != 0)
        continue;
      const uintptr_t slot = info->dlpi_addr + rel[i].r_offset;
      const bool relro = slot >= relroLo && slot < relroHi;
      void *at = reinterpret_cast<void *>(slot / page * page);
      if (relro && syscall(SYS_mprotect, at, page, static_cast<unsigned long>(PROT_READ | PROT_WRITE)) != 0)
        continue;
      *reinterpret_cast<void **>(slot) = own.fn;
      if (relro)
        syscall(SYS_mprotect, at, page, static_cast<unsigned long>(PROT_READ));
    }
  }
}

int pointDecoder(dl_phdr_info *info, size_t, void *) {
  if (info->dlpi_name == nullptr || strstr(info->dlpi_name, "libZydis") == nullptr)
    return 0;
  const ElfW(Dyn) *dyn = nullptr;
  uintptr_t relroLo = 0, relroHi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &p = info->dlpi_phdr[i];
    if (p.p_type == PT_DYNAMIC)
      dyn = reinterpret_cast<const ElfW(Dyn) *>(info->dlpi_addr + p.p_vaddr);
    if (p.p_type == PT_GNU_RELRO) {
      relroLo = info->dlpi_addr + p.p_vaddr;
      relroHi = relroLo + p.p_memsz;
    }
  }
  if (dyn == nullptr)
    return 1;
  const ElfW(Sym) *symtab = nullptr;
  const char *strtab = nullptr;
  const ElfW(Rela) *jmprel = nullptr, *rela = nullptr;
  size_t jmprelBytes = 0, relaBytes = 0;
  for (const ElfW(Dyn) *d = dyn; d->d_tag != DT_NULL; ++d) {
    switch (d->d_tag) {
    case DT_SYMTAB:
      symtab = reinterpret_cast<const ElfW(Sym) *>(absolute(info, d->d_un.d_ptr));
      break;
    case DT_STRTAB:
      strtab = reinterpret_cast<const char *>(absolute(info, d->d_un.d_ptr));
      break;
    case DT_JMPREL:
      jmprel = reinterpret_cast<const ElfW(Rela) *>(absolute(info, d->d_un.d_ptr));
      break;
    case DT_PLTRELSZ:
      jmprelBytes = d->d_un.d_val;
      break;
    case DT_RELA:
      rela = reinterpret_cast<const ElfW(Rela) *>(absolute(info, d->d_un.d_ptr));
      break;
    case DT_RELASZ:
      relaBytes = d->d_un.d_val;
      break;
    default:
      break;
    }
  }
  if (symtab == nullptr || strtab == nullptr)
    return 1;
  if (jmprel != nullptr)
    point(info, jmprel, jmprelBytes, symtab, strtab, relroLo, relroHi);
  if (rela != nullptr)
    point(info, rela, relaBytes, symtab, strtab, relroLo, relroHi);
  return 1;
}

__attribute__((constructor)) void decoderOnOwnCopies() { dl_iterate_phdr(pointDecoder, nullptr); }

} // namespace
