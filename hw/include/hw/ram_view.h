// The host view of the machine's physical memory, for code that converts
// addresses on every access (the kernel's linear map, user copies): the arena
// and its size, set while the machine of this process exists. It needs no
// other header of the machine.
#pragma once
#include <stdint.h>

namespace hw {

struct RamView {
  uint8_t *base;
  uint64_t size;
};
extern RamView ram_view;

}  // namespace hw
