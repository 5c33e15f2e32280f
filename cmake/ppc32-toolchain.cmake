# Cross build for the target ABI: 32-bit big-endian PowerPC, Linux, with Debian's powerpc-linux-gnu compilers.
# Test programs run through qemu-user (CMAKE_CROSSCOMPILING_EMULATOR), so ctest and gtest_discover_tests work as on
# the host. The C libraries the target needs (zlib, libfdt) and GoogleTest are built by scripts/target-libs.sh into
# TARGET_LIBS_PREFIX; this file runs that script on first configure unless TARGET_LIBS_AUTO is OFF.
#
#   cmake -G Ninja -B build-ppc -DCMAKE_TOOLCHAIN_FILE=cmake/ppc32-toolchain.cmake

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc)

set(TARGET_TRIPLE powerpc-linux-gnu)
set(TARGET_SYSROOT /usr/${TARGET_TRIPLE})

set(CMAKE_C_COMPILER ${TARGET_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TARGET_TRIPLE}-g++)

set(TARGET_LIBS_PREFIX "${CMAKE_BINARY_DIR}/target-libs" CACHE PATH
    "Where scripts/target-libs.sh installs zlib, libfdt and GoogleTest built for the target")
option(TARGET_LIBS_AUTO "Run scripts/target-libs.sh at configure time when TARGET_LIBS_PREFIX is not built yet" ON)

# try_compile projects get their own CMAKE_BINARY_DIR: hand them the top-level prefix instead of a default of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TARGET_LIBS_PREFIX TARGET_LIBS_AUTO)

# Find target headers, libraries and package configs only in the cross sysroot and the prefix, never on the host;
# programs (code generators, dtc) come from the host.
set(CMAKE_FIND_ROOT_PATH ${TARGET_SYSROOT} ${TARGET_LIBS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -L lets qemu find the target's dynamic loader and libc/libstdc++, so dynamically linked tests run too.
find_program(TARGET_QEMU qemu-ppc-static)
if(NOT TARGET_QEMU)
  set(TARGET_QEMU qemu-ppc-static)
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARGET_QEMU} -L ${TARGET_SYSROOT})

get_property(_target_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(TARGET_LIBS_AUTO AND NOT _target_in_try_compile AND NOT EXISTS "${TARGET_LIBS_PREFIX}/.target-libs-done")
  message(STATUS "Building target libraries into ${TARGET_LIBS_PREFIX} (once)")
  execute_process(
    COMMAND bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/target-libs.sh" "${TARGET_LIBS_PREFIX}"
    RESULT_VARIABLE _target_libs_rc)
  if(NOT _target_libs_rc EQUAL 0)
    message(FATAL_ERROR "scripts/target-libs.sh ${TARGET_LIBS_PREFIX} failed (${_target_libs_rc})")
  endif()
endif()
unset(_target_in_try_compile)
