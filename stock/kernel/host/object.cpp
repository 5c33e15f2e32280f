// The host's shared objects: the kernel and the machine are objects of the
// host process, and a module is mapped as one (with global scope, so that
// later modules bind to its exports). Before a module is mapped its file is
// read as ELF for what the loader checks.
#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/host/host.h"

typedef unsigned long long u64;

namespace {

// The start of the mapping of the object whose load segments hold addr (what
// dladdr gives as dli_fbase), NULL when no object does. dladdr would also
// search the object's whole symbol table for the nearest symbol.
struct base_query {
  uintptr_t addr;
  const void *base;
};

int base_of_object(struct dl_phdr_info *info, size_t, void *data) {
  base_query *q = (base_query *)data;
  uintptr_t start = UINTPTR_MAX;
  bool holds = false;
  for (unsigned i = 0; i < info->dlpi_phnum; i++) {
    const ElfW(Phdr) &ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    uintptr_t seg = info->dlpi_addr + ph.p_vaddr;
    if (q->addr - seg < ph.p_memsz) holds = true;
    if (seg < start) start = seg;
  }
  if (!holds) return 0;
  q->base = (const void *)(start & ~(uintptr_t)(getpagesize() - 1));
  return 1;
}

const void *object_base(const void *addr) {
  base_query q = {(uintptr_t)addr, nullptr};
  dl_iterate_phdr(base_of_object, &q);
  return q.base;
}

// Where the ELF reader hands what it finds.
struct module_file_sink {
  void (*modinfo)(void *ctx, const char *s, unsigned long n);
  void (*undefined)(void *ctx, const char *name);
  void *ctx;
};

// Reads len bytes at off of the file into out; false when the file is shorter.
bool read_at(int fd, u64 off, size_t len, std::vector<char> *out) {
  out->resize(len);
  for (size_t done = 0; done < len;) {
    ssize_t r = pread(fd, out->data() + done, len - done, (off_t)(off + done));
    if (r <= 0) return false;
    done += (size_t)r;
  }
  return true;
}

// The file is read piece by piece (headers, then the sections wanted), not
// mapped: a module is loaded often, and mapping and unmapping a whole object
// costs more than reading the little that is needed.
template <class Ehdr, class Shdr, class Sym, unsigned char CLASS>
int read_elf(int fd, u64 size, const module_file_sink &out) {
  Ehdr eh;
  std::vector<char> buf;
  if (size < sizeof(Ehdr) || !read_at(fd, 0, sizeof eh, &buf)) return -ENOEXEC;
  memcpy(&eh, buf.data(), sizeof eh);
  if (eh.e_ident[EI_CLASS] != CLASS) return -ENOEXEC;
  if (eh.e_shoff == 0 || eh.e_shoff + (u64)eh.e_shnum * sizeof(Shdr) > size) return -ENOEXEC;
  if (eh.e_shstrndx >= eh.e_shnum) return -ENOEXEC;
  std::vector<Shdr> sh(eh.e_shnum);
  if (!read_at(fd, eh.e_shoff, sh.size() * sizeof(Shdr), &buf)) return -ENOEXEC;
  memcpy(sh.data(), buf.data(), buf.size());
  for (const Shdr &h : sh)
    if ((u64)h.sh_offset + h.sh_size > size && h.sh_type != SHT_NOBITS) return -ENOEXEC;
  // A section's contents, with a terminating NUL so that names stay in bounds.
  auto section = [&](unsigned i, std::vector<char> *to) {
    if (!read_at(fd, sh[i].sh_offset, sh[i].sh_size, to)) return false;
    to->push_back('\0');
    return true;
  };
  std::vector<char> shstr, data, str;
  if (!section(eh.e_shstrndx, &shstr)) return -ENOEXEC;
  for (unsigned i = 0; i < eh.e_shnum; i++) {
    const char *secname = sh[i].sh_name < shstr.size() ? shstr.data() + sh[i].sh_name : "";
    if (!strcmp(secname, ".modinfo")) {
      if (!section(i, &data)) return -ENOEXEC;
      const char *p = data.data(), *end = p + sh[i].sh_size;
      while (p < end) {
        size_t n = strnlen(p, end - p);
        if (n) out.modinfo(out.ctx, p, n);
        p += n + 1;
      }
    }
    if (sh[i].sh_type == SHT_DYNSYM) {
      if (sh[i].sh_link >= eh.e_shnum) return -ENOEXEC;
      if (!section(i, &data) || !section(sh[i].sh_link, &str)) return -ENOEXEC;
      size_t n = sh[i].sh_size / sizeof(Sym);
      for (size_t k = 1; k < n; k++) {
        Sym sym;
        memcpy(&sym, data.data() + k * sizeof(Sym), sizeof sym);
        unsigned bind = sym.st_info >> 4;
        if (sym.st_shndx == SHN_UNDEF && bind == STB_GLOBAL && sym.st_name && sym.st_name < str.size())
          out.undefined(out.ctx, str.data() + sym.st_name);
      }
    }
  }
  return 0;
}

}  // namespace

extern "C" int host_module_file_read(const char *path, void (*modinfo)(void *ctx, const char *s, unsigned long n),
                                     void (*undefined)(void *ctx, const char *name), void *ctx) {
  const module_file_sink out = {modinfo, undefined, ctx};
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -ENOENT;
  struct stat st;
  unsigned char ident[EI_NIDENT];
  int ret = -ENOEXEC;
  if (fstat(fd, &st) == 0 && st.st_size >= (off_t)EI_NIDENT && pread(fd, ident, sizeof ident, 0) == (ssize_t)sizeof ident &&
      !memcmp(ident, ELFMAG, SELFMAG)) {
    if (sizeof(void *) == 8)
      ret = read_elf<Elf64_Ehdr, Elf64_Shdr, Elf64_Sym, ELFCLASS64>(fd, (u64)st.st_size, out);
    else
      ret = read_elf<Elf32_Ehdr, Elf32_Shdr, Elf32_Sym, ELFCLASS32>(fd, (u64)st.st_size, out);
  }
  close(fd);
  return ret;
}

extern "C" {

const void *host_object_base(const void *addr) { return object_base(addr); }

void *host_object_open(const char *path) { return dlopen(path, RTLD_NOW | RTLD_GLOBAL); }

const char *host_object_error(void) { return dlerror(); }

void *host_object_symbol(void *handle, const char *name) { return dlsym(handle ? handle : RTLD_DEFAULT, name); }

void host_object_close(void *handle) { dlclose(handle); }

int host_object_mapped(const char *path) {
  void *still = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (!still) return 0;
  dlclose(still);
  return 1;
}

}  // extern "C"
