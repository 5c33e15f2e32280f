#include "fork_runner.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace fuzz {

namespace {

// Pages holding an object's counters, made shared; `pristine` is what the rest
// of those pages (the object's own data) held at start, put back before each
// child so that every child starts from the same image.
struct SharedPages {
  uintptr_t lo, hi;        // page range
  uintptr_t cntr_lo, cntr_hi;  // the counters inside it
  std::vector<uint8_t> pristine;
};
std::vector<SharedPages> g_shared;

// Whole pages of an object's data hold the sanitizer's redzones between its
// globals: copy them byte by byte, unchecked.
__attribute__((no_sanitize("address"))) void copy_raw(volatile uint8_t *dst, const volatile uint8_t *src, size_t n) {
  for (size_t i = 0; i < n; i++) dst[i] = src[i];
}

bool counters_section(const char *path, uintptr_t *addr, size_t *size) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return false;
  struct stat st;
  bool found = false;
  if (fstat(fd, &st) == 0) {
    void *img = mmap(nullptr, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (img != MAP_FAILED) {
      const Elf64_Ehdr *eh = (const Elf64_Ehdr *)img;
      const Elf64_Shdr *sh = (const Elf64_Shdr *)((const char *)img + eh->e_shoff);
      const char *names = (const char *)img + sh[eh->e_shstrndx].sh_offset;
      for (unsigned i = 0; i < eh->e_shnum && !found; i++) {
        if (strcmp(names + sh[i].sh_name, "__sancov_cntrs")) continue;
        *addr = sh[i].sh_addr;
        *size = sh[i].sh_size;
        found = true;
      }
      munmap(img, (size_t)st.st_size);
    }
  }
  close(fd);
  return found;
}

int visit(struct dl_phdr_info *info, size_t, void *) {
  const char *name = info->dlpi_name;
  if (!name || (!strstr(name, "libkernel.so") && !strstr(name, "libmachine.so"))) return 0;
  uintptr_t addr;
  size_t size;
  if (!counters_section(name, &addr, &size) || !size) return 0;
  long page = sysconf(_SC_PAGESIZE);
  SharedPages s;
  s.cntr_lo = info->dlpi_addr + addr;
  s.cntr_hi = s.cntr_lo + size;
  s.lo = s.cntr_lo & ~(uintptr_t)(page - 1);
  s.hi = (s.cntr_hi + page - 1) & ~(uintptr_t)(page - 1);
  s.pristine.resize(s.hi - s.lo);
  copy_raw(s.pristine.data(), (const uint8_t *)s.lo, s.pristine.size());
  void *m = mmap((void *)s.lo, s.hi - s.lo, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (m == MAP_FAILED) {
    perror("fuzz: sharing coverage counters");
    abort();
  }
  copy_raw((uint8_t *)s.lo, s.pristine.data(), s.pristine.size());
  g_shared.push_back(std::move(s));
  return 0;
}

// Puts the objects' own data back as it was, keeping the counters.
void restore_data() {
  for (SharedPages &s : g_shared) {
    copy_raw((uint8_t *)s.lo, s.pristine.data(), s.cntr_lo - s.lo);
    copy_raw((uint8_t *)s.cntr_hi, s.pristine.data() + (s.cntr_hi - s.lo), s.hi - s.cntr_hi);
  }
}

}  // namespace

void share_coverage_with_children() { dl_iterate_phdr(visit, nullptr); }

void run_in_child(const std::function<void()> &fn) {
  restore_data();
  pid_t pid = fork();
  if (pid < 0) {
    perror("fuzz: fork");
    abort();
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    fn();
    _exit(0);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "fuzz: the child %s %d\n", WIFSIGNALED(status) ? "died by signal" : "exited with",
            WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    abort();
  }
}

}  // namespace fuzz
