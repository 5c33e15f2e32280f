/*
 * Wraps libfdt's property writers so that a failure prints the property's name and aborts, which
 * spares callers any error handling.
 */
#include "hw/fdt_build.h"

#include <cstdio>
#include <cstdlib>

extern "C" {
#include <libfdt.h>
}

namespace hw::fdt {

void check(int err, const char *what) {
  if (err < 0) {
    std::fprintf(stderr, "hw: boot monitor: %s: %s\n", what, fdt_strerror(err));
    std::abort();
  }
}

void u32_prop(void *fdt, const char *name, u32 v) { check(fdt_property_u32(fdt, name, v), name); }

void str_prop(void *fdt, const char *name, const std::string &v) {
  check(fdt_property_string(fdt, name, v.c_str()), name);
}

void cells_prop(void *fdt, const char *name, std::initializer_list<u32> cells) {
  u32 buf[16];
  unsigned n = 0;
  for (u32 c : cells) {
    // Sixteen cells fit; a seventeenth aborts before it is stored. Cells go in big-endian, as the
    // device tree format requires.
    if (n == 16) check(-FDT_ERR_BADVALUE, name);
    put_be32(&buf[n++], c);
  }
  check(fdt_property(fdt, name, buf, n * 4), name);
}

void flag_prop(void *fdt, const char *name) { check(fdt_property(fdt, name, nullptr, 0), name); }

}  // namespace hw::fdt
