// Writing the flattened device tree the boot monitor hands to the kernel: each
// call adds one property to the node being built. The monitor's tree has a
// fixed size worked out from the board's description, so running out of room
// is a fault of the model, not of the kernel: it aborts with what was written.
#pragma once
#include <initializer_list>
#include <string>

#include "hw/base.h"

namespace hw::fdt {

void check(int err, const char *what);
void u32_prop(void *fdt, const char *name, u32 v);
void str_prop(void *fdt, const char *name, const std::string &v);
// A property of big-endian cells (at most 16).
void cells_prop(void *fdt, const char *name, std::initializer_list<u32> cells);
// A property without a value.
void flag_prop(void *fdt, const char *name);

}  // namespace hw::fdt
