#!/bin/sh
# The kernel reaches the machine through one seam: arch/machine.h, written on
# the machine's models in stock/arch/machine.cpp (bus cycles, the RAM, the
# core's registers, the decrementers and the board's time, the interrupt and
# machine-check inputs). No other file of stock/, image/ or modules/ includes
# a header of the machine (hw/) or names its namespace; drivers take register
# addresses from the device tree or their own constants. sim/sim.h, the
# simulation's API for tests and tools, only names the machine's types.
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
hits=$( (grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]hw/' \
           --include='*.cpp' --include='*.h' --include='*.c' stock image modules
         grep -rnE '\bhw::' --include='*.cpp' --include='*.h' --include='*.c' stock image modules) |
       grep -v '^stock/arch/machine\.cpp:' |
       grep -v '^stock/include/sim/sim\.h:' |
       grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|\*)')
if [ -n "$hits" ]; then
  echo "the machine reached outside its seam (stock/arch/machine.cpp):"
  echo "$hits"
  exit 1
fi
echo "stock, image, modules: the machine only through stock/arch/machine.cpp"
