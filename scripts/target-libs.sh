#!/usr/bin/env bash
# Builds the libraries the target build links against, for 32-bit big-endian PowerPC, into PREFIX/{include,lib}:
#   zlib      static libz.a, from Debian's zlib source package (pinned, see ZLIB_VERSION)
#   libfdt    static libfdt.a, from the kernel tree in Debian's linux-source-6.1 package (scripts/dtc/libfdt)
#   GoogleTest gtest, gtest_main, gmock, gmock_main static libs with their CMake package config,
#             from the sources Debian's googletest package installs under /usr/src/googletest
# Installs the cross compiler and qemu-user with apt-get when missing. Each library is built once: a stamp under
# PREFIX/.stamps skips it on later runs, and PREFIX/.target-libs-done marks the whole set.
#
#   scripts/target-libs.sh build-ppc/target-libs
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 PREFIX" >&2
  exit 2
fi

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
TOOLCHAIN="$HERE/../cmake/ppc32-toolchain.cmake"
TRIPLE=powerpc-linux-gnu
ZLIB_VERSION=1:1.2.13.dfsg-1
ZLIB_DIR=zlib-1.2.13.dfsg
LINUX_SOURCE=linux-source-6.1
# Bump when a recipe changes, so existing prefixes rebuild.
RECIPE=1

mkdir -p "$1"
PREFIX=$(cd "$1" && pwd)
STAMPS="$PREFIX/.stamps"
WORK="$PREFIX/.work"
JOBS=$(nproc 2>/dev/null || echo 2)
export DEBIAN_FRONTEND=noninteractive

log() { echo "target-libs [${SECONDS}s]: $*"; }

# One run at a time per prefix (two configures may start together).
exec 9>"$PREFIX/.lock"
flock 9

if [ -f "$PREFIX/.target-libs-done" ] && [ "$(cat "$PREFIX/.target-libs-done")" = "$RECIPE" ]; then
  exit 0
fi
mkdir -p "$STAMPS" "$PREFIX/include" "$PREFIX/lib"

done_() { [ -f "$STAMPS/$1" ] && [ "$(cat "$STAMPS/$1")" = "$RECIPE" ]; }
mark() { echo "$RECIPE" > "$STAMPS/$1"; }

# --- host tools --------------------------------------------------------------------------------------------------
apt_updated=0
apt_update() {
  if [ "$apt_updated" = 0 ]; then
    log "apt-get update"
    apt-get update -qq >/dev/null
    apt_updated=1
  fi
}
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q '^install ok installed$'; }

missing=()
for p in g++-$TRIPLE qemu-user-static googletest cmake ninja-build make bzip2 xz-utils; do
  have_pkg "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt_update
  log "installing ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

CC=$TRIPLE-gcc
AR=$TRIPLE-ar

rm -rf "$WORK"
mkdir -p "$WORK"
trap 'rm -rf "$WORK"' EXIT

# --- zlib ----------------------------------------------------------------------------------------------------------
# Source packages need a deb-src entry: the machine's own main archive stanza, as deb-src, for bookworm alone.
# The security archive serves no source files, hence the pinned main-archive version.
ensure_deb_src() {
  local list=/etc/apt/sources.list.d/target-build-src.sources
  local want
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    want=$(awk 'BEGIN { RS = ""; FS = "\n" } NR == 1 {
                  for (i = 1; i <= NF; i++) {
                    if ($i ~ /^#/) continue
                    if ($i ~ /^Types:/) $i = "Types: deb-src"
                    else if ($i ~ /^Suites:/) $i = "Suites: bookworm"
                    print $i
                  }
                }' /etc/apt/sources.list.d/debian.sources)
  else
    # Older one-line format: first "deb URI bookworm ..." line.
    list=/etc/apt/sources.list.d/target-build-src.list
    want=$(awk '$1 == "deb" && $3 == "bookworm" { $1 = "deb-src"; print; exit }' /etc/apt/sources.list)
  fi
  if [ -z "$want" ]; then
    echo "target-libs: no main archive entry found in the apt configuration" >&2
    exit 1
  fi
  if [ ! -f "$list" ] || [ "$(cat "$list")" != "$want" ]; then
    log "adding a deb-src entry for bookworm"
    printf '%s\n' "$want" > "$list"
    apt_updated=0
    apt_update
  fi
}

if ! done_ zlib; then
  ensure_deb_src
  mkdir -p "$WORK/zlib"
  cd "$WORK/zlib"
  log "zlib $ZLIB_VERSION: fetching source"
  # As root apt warns that the download is not sandboxed; the files land in this scratch dir.
  if ! apt-get source -qq --download-only "zlib=$ZLIB_VERSION" >/dev/null 2>apt.err; then
    apt_updated=0
    apt_update
    apt-get source -qq --download-only "zlib=$ZLIB_VERSION" >/dev/null 2>apt.err || { cat apt.err >&2; exit 1; }
  fi
  tar xjf zlib_*.orig.tar.bz2
  rm -f zlib_*.orig.tar.bz2 zlib_*.debian.tar.* zlib_*.dsc
  cd "$ZLIB_DIR"
  log "zlib: building"
  CHOST=$TRIPLE CC=$CC CFLAGS="-O2 -fPIC" ./configure --static --prefix="$PREFIX" >/dev/null
  make -s -j"$JOBS" libz.a >/dev/null
  install -m 644 libz.a "$PREFIX/lib/"
  install -m 644 zlib.h zconf.h "$PREFIX/include/"
  cd "$WORK"
  rm -rf "$WORK/zlib"
  mark zlib
fi

# --- libfdt ---------------------------------------------------------------------------------------------------------
# The kernel tree carries libfdt (BSD/GPL dual licence, user-space clean) under scripts/dtc/libfdt.
if ! done_ libfdt; then
  mkdir -p "$WORK/libfdt"
  cd "$WORK/libfdt"
  log "libfdt: fetching $LINUX_SOURCE"
  apt-get download -qq "$LINUX_SOURCE" >/dev/null 2>apt.err || {
    apt_update
    apt-get download -qq "$LINUX_SOURCE" >/dev/null 2>apt.err || { cat apt.err >&2; exit 1; }
  }
  deb=$(ls "$LINUX_SOURCE"_*_all.deb)
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/src/$LINUX_SOURCE.tar.xz" \
    | tar -xJ --wildcards "$LINUX_SOURCE/scripts/dtc/libfdt/*"
  rm -f "$deb"
  src="$LINUX_SOURCE/scripts/dtc/libfdt"
  log "libfdt: building"
  mkdir obj
  for c in "$src"/fdt*.c; do
    $CC -O2 -fPIC -I"$src" -c "$c" -o "obj/$(basename "${c%.c}").o" &
  done
  wait
  rm -f "$PREFIX/lib/libfdt.a"
  $AR rcs "$PREFIX/lib/libfdt.a" obj/*.o
  install -m 644 "$src/libfdt.h" "$src/fdt.h" "$src/libfdt_env.h" "$PREFIX/include/"
  cd "$WORK"
  rm -rf "$WORK/libfdt"
  mark libfdt
fi

# --- GoogleTest ------------------------------------------------------------------------------------------------------
if ! done_ gtest; then
  log "googletest: building from /usr/src/googletest"
  cmake -S /usr/src/googletest -B "$WORK/gtest" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DTARGET_LIBS_PREFIX="$PREFIX" -DTARGET_LIBS_AUTO=OFF \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON >"$WORK/gtest.log" 2>&1 || { cat "$WORK/gtest.log" >&2; exit 1; }
  cmake --build "$WORK/gtest" -j"$JOBS" >>"$WORK/gtest.log" 2>&1 || { cat "$WORK/gtest.log" >&2; exit 1; }
  cmake --install "$WORK/gtest" >>"$WORK/gtest.log" 2>&1 || { cat "$WORK/gtest.log" >&2; exit 1; }
  mark gtest
fi

echo "$RECIPE" > "$PREFIX/.target-libs-done"
log "done: $PREFIX"
