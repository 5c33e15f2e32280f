#!/bin/sh
# The layers of the board reach each other only downwards, through the line
# between them. The build gives each target only the headers of its own side
# (cmake/layers.cmake); this reads the sources' quoted includes and fails on
# one that crosses a line:
# - the machine (hw/) includes nothing of the kernel (stock/, image/);
# - the stock kernel includes nothing of user space (user/, tools/, tests/);
# - a module includes nothing of the simulation (sim/) or the machine (hw/);
# - user space (user/'s public headers, tools/, bench/, fuzz/) includes no
#   kernel header: only the user ABI (uapi/, sim/sim.h and the maker's
#   headers listed as user ABI in cmake/layers.cmake). A benchmark or fuzz
#   target declared kernel-side in its CMakeLists (rpboard_kernel_side, with
#   its reason) is left out.
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

# "file:line:name" for each quoted include of the folders given.
includes() {
  grep -rnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' \
    --include='*.cpp' --include='*.h' --include='*.c' "$@" |
    sed -E 's/^([^:]+:[0-9]+):.*"([^"]+)"$/\1:\2/'
}

# The user ABI: the names (as included) of its folders and headers.
user_abi=$(awk '/^set\(RPBOARD_USER_HEADER(_DIR)?S /{on=1} on{print} on && /\)/{on=0}' cmake/layers.cmake |
           tr ' ()' '\n\n\n' | grep -E '^(stock|image)/include/' | sed -E 's#^(stock|image)/include/##')
[ -n "$user_abi" ] || { echo "cmake/layers.cmake lists no user ABI"; exit 2; }
is_user_abi() {
  for a in $user_abi; do
    case "$1" in "$a" | "$a"/*) return 0 ;; esac
  done
  return 1
}

# Sources of the targets declared kernel-side.
kernel_side=$(for d in tools/actors tools/rpboard bench fuzz; do
                [ -f "$d/CMakeLists.txt" ] || continue
                grep -oE 'rpboard_kernel_side\([A-Za-z0-9_]+' "$d/CMakeLists.txt" |
                  sed -E "s#.*\\(#$d/#; s#\$#.cpp#"
              done)

local_file() { [ -f "${1%/*}/$2" ]; }
kernel_header() { [ -f "stock/include/$1" ] || [ -f "image/include/$1" ]; }

hits=$(
  includes hw | while IFS=: read -r file line name; do
    local_file "$file" "$name" && continue
    case "$name" in */stock/* | stock/* | */image/* | image/*) echo "$file:$line: \"$name\": the machine includes the kernel"; continue ;; esac
    [ -f "hw/include/$name" ] && continue
    kernel_header "$name" && echo "$file:$line: \"$name\": the machine includes the kernel"
  done

  includes stock | while IFS=: read -r file line name; do
    local_file "$file" "$name" && continue
    case "$name" in
      user/* | tools/* | */tools/* | tests/* | */tests/* | support/*)
        echo "$file:$line: \"$name\": the kernel includes user space"; continue ;;
    esac
    kernel_header "$name" && continue
    [ -f "stock/$name" ] && continue
    for d in user/include tools/actors tools/rpboard tests tests/support; do
      if [ -f "$d/$name" ]; then echo "$file:$line: \"$name\": the kernel includes user space ($d)"; break; fi
    done
  done

  includes modules tests/modules | while IFS=: read -r file line name; do
    case "$name" in
      sim/* | */sim/* | hw/* | */hw/*) echo "$file:$line: \"$name\": a module includes the simulation or the machine" ;;
    esac
  done

  includes user/include tools bench fuzz | while IFS=: read -r file line name; do
    for k in $kernel_side; do [ "$file" = "$k" ] && continue 2; done
    local_file "$file" "$name" && continue
    is_user_abi "$name" && continue
    kernel_header "$name" && echo "$file:$line: \"$name\": user space includes a kernel header"
  done
)
if [ -n "$hits" ]; then
  echo "includes that cross a layer's line:"
  echo "$hits"
  exit 1
fi
echo "layers: the machine, the kernel, the modules and user space include only what their side sees"
