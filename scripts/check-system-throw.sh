#!/bin/sh
# System code is built with -fexceptions only so that a task's exit unwinds
# its host thread through every frame's destructors. No other code of the
# machine, the kernel image or the modules may throw or catch: errors are
# return values. The one exit path lives in stock/arch/traps.cpp.
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
hits=$(grep -rnE '(^|[^_[:alnum:]])(throw|try[[:space:]]*\{|catch[[:space:]]*\()' \
         --include='*.cpp' --include='*.h' --include='*.c' hw stock image modules |
       grep -v '^stock/arch/traps\.cpp:' |
       grep -vE '^[^:]+:[0-9]+:[[:space:]]*(//|\*)')
if [ -n "$hits" ]; then
  echo "throw, try or catch in system code (only stock/arch/traps.cpp may leave a thread by unwinding):"
  echo "$hits"
  exit 1
fi
echo "system code: no throw, try or catch outside the exit path"
