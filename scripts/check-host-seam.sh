#!/bin/sh
# The kernel reaches the host through one seam, stock/kernel/host/: host
# threads and locks, futexes, host memory, the host's shared objects and
# files. No other file of stock/ may include a header of the host's operating
# system or threads, nor take a lock or a thread of the C++ library: a lock of
# the kernel is one of its own primitives, or the seam's host_mutex where it
# must stay a host lock. Containers, strings and atomics are the language's.
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
headers='mutex|shared_mutex|thread|condition_variable|future|semaphore|stop_token|barrier|latch|pthread\.h|unistd\.h|sys/[a-z_/]+\.h|dlfcn\.h|fcntl\.h|elf\.h|link\.h|sched\.h|signal\.h|dirent\.h|poll\.h|termios\.h|time\.h|linux/[a-z_/]+\.h|asm/[a-z_/]+\.h'
hits=$( (grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<($headers)>" \
           --include='*.cpp' --include='*.h' --include='*.c' stock
         grep -rnE 'std::(mutex|recursive_mutex|timed_mutex|recursive_timed_mutex|shared_mutex|shared_timed_mutex|condition_variable(_any)?|thread|jthread|this_thread)\b' \
           --include='*.cpp' --include='*.h' --include='*.c' stock) |
       grep -v '^stock/kernel/host/' |
       grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|\*)')
if [ -n "$hits" ]; then
  echo "host headers or host locks in stock/ outside the seam (stock/kernel/host/):"
  echo "$hits"
  exit 1
fi
echo "stock: host headers and host locks only in stock/kernel/host/"
