# Real libraries of the field: libfdt for the device tree, zlib for gzip.
find_path(FDT_INCLUDE_DIR libfdt.h REQUIRED)
find_library(FDT_LIBRARY NAMES fdt libfdt.a REQUIRED)
find_package(ZLIB REQUIRED)
add_library(fdt_lib INTERFACE)
target_include_directories(fdt_lib INTERFACE ${FDT_INCLUDE_DIR})
target_link_libraries(fdt_lib INTERFACE ${FDT_LIBRARY})

set(RPBOARD_MODULE_DIR ${PROJECT_BINARY_DIR}/lib/modules)
set(RPBOARD_KERNEL_INCLUDES ${PROJECT_SOURCE_DIR}/stock/include ${PROJECT_SOURCE_DIR}/image/include)
include(${PROJECT_SOURCE_DIR}/cmake/layers.cmake)
add_custom_target(rpboard_modules)

# 64-bit atomics on the 32-bit target come from libatomic.
set(RPBOARD_ATOMIC_LIB "")
if(CMAKE_CROSSCOMPILING)
  set(RPBOARD_ATOMIC_LIB atomic)
endif()
