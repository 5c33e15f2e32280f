// The host's view of the kernel's code: the function a board thread sleeps
// in, by its name, for the stuck report. The kernel is a shared object of the
// host (and its modules others): the dynamic symbol table names what it
// exports, the object's own symbol table the rest.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/host/host.h"

namespace {

// The function at addr in the shared object or program `file` (loaded at
// fbase), from its own symbol table: the kernel's functions are hidden from
// the dynamic one. Its demangled name without parameters goes to out; false
// when the file has no symbol there.
bool symtab_name(const char *file, const void *addr, const void *fbase, char *out, size_t n) {
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  void *map = fstat(fd, &st) == 0 ? mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  close(fd);
  if (map == MAP_FAILED) return false;
  const char *base = (const char *)map;
  const ElfW(Ehdr) *eh = (const ElfW(Ehdr) *)base;
  const char *best = NULL;
  if ((size_t)st.st_size >= sizeof *eh && !memcmp(eh->e_ident, ELFMAG, SELFMAG) &&
      eh->e_shoff + (size_t)eh->e_shnum * sizeof(ElfW(Shdr)) <= (size_t)st.st_size) {
    const ElfW(Shdr) *sh = (const ElfW(Shdr) *)(base + eh->e_shoff);
    unsigned long off = (unsigned long)addr - (eh->e_type == ET_EXEC ? 0 : (unsigned long)fbase);
    for (unsigned i = 0; i < eh->e_shnum && !best; i++) {
      if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum) continue;
      const ElfW(Sym) *sym = (const ElfW(Sym) *)(base + sh[i].sh_offset);
      const char *strs = base + sh[sh[i].sh_link].sh_offset;
      size_t count = sh[i].sh_size / sizeof(ElfW(Sym));
      for (size_t k = 0; k < count; k++) {
        if ((sym[k].st_info & 0xf) != STT_FUNC || !sym[k].st_size) continue;
        if (off >= sym[k].st_value && off < sym[k].st_value + sym[k].st_size) {
          best = strs + sym[k].st_name;
          break;
        }
      }
    }
  }
  bool found = best != NULL;
  if (found) {
    int status = 0;
    char *dm = abi::__cxa_demangle(best, NULL, NULL, &status);
    const char *name = dm && !status ? dm : best;
    static const char anon[] = "(anonymous namespace)::";
    if (!strncmp(name, anon, sizeof anon - 1)) name += sizeof anon - 1;
    snprintf(out, n, "%.*s", (int)strcspn(name, "("), name);
    free(dm);
  }
  munmap(map, (size_t)st.st_size);
  return found;
}

}  // namespace

extern "C" int host_symbol_name(const void *addr, char *buf, unsigned long size) {
  Dl_info info = {};
  if (dladdr(addr, &info) && info.dli_sname)
    snprintf(buf, size, "%s", info.dli_sname);
  else if (info.dli_fname && symtab_name(info.dli_fname, addr, info.dli_fbase, buf, size))
    ;
  else if (info.dli_fname)
    snprintf(buf, size, "%s+%#lx", strrchr(info.dli_fname, '/') ? strrchr(info.dli_fname, '/') + 1 : info.dli_fname,
             (unsigned long)((char *)addr - (char *)info.dli_fbase));
  else
    return -ENOENT;
  return 0;
}

// The calling thread's return addresses, innermost first (this call's own
// frame left out): how many were stored.
extern "C" int host_backtrace(void **addrs, int max) {
  if (max <= 0) return 0;
  void *buf[64];
  int n = backtrace(buf, max + 1 < 64 ? max + 1 : 64);
  int k = 0;
  for (int i = 1; i < n && k < max; i++) addrs[k++] = buf[i];
  return k;
}
