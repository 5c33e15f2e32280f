// An interrupt wire between two models: the output of one (a PHY's INT pin,
// the CPLD's interrupt output, a DMA channel's done line) driving an input of
// another (an MPIC source, a CPLD input pin). The wire is a plain value: the
// input's function, its owner and the pin. An unconnected wire drives nothing.
#pragma once
#include "hw/base.h"

namespace hw {

class IrqLine {
 public:
  using Input = void (*)(void *owner, unsigned pin, bool asserted);
  constexpr IrqLine() = default;
  constexpr IrqLine(Input input, void *owner, unsigned pin) : input_(input), owner_(owner), pin_(pin) {}
  // Drives the wire to a level; the input decides what a level or an edge does.
  void set(bool asserted) const {
    if (input_) input_(owner_, pin_, asserted);
  }
  // One edge up and down, as a message or a pulsed output is.
  void pulse() const {
    set(true);
    set(false);
  }
  explicit operator bool() const { return input_ != nullptr; }

 private:
  Input input_ = nullptr;
  void *owner_ = nullptr;
  unsigned pin_ = 0;
};

}  // namespace hw
