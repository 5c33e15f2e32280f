# What each side of the system call sees of the kernel's headers.
#
# kernel_headers: every kernel header (stock/include, image/include), for the
# kernel image, the modules and the tests, which test the kernel from inside as
# well as from outside. Reached with #include "linux/...": -iquote keeps them
# from shadowing the C library's own <linux/...> and <asm/...> headers.
add_library(kernel_headers INTERFACE)
foreach(dir ${RPBOARD_KERNEL_INCLUDES})
  target_compile_options(kernel_headers INTERFACE "SHELL:-iquote ${dir}")
endforeach()

# user_abi: the board's user ABI and the simulation's API, and nothing else of
# the kernel, for the user runtime's users (programs, tools, benchmarks, fuzz
# targets): the uapi headers, sim/sim.h, and the maker's headers that are user
# ABI (device records and ioctl numbers). They are reached by the same names
# as from the kernel, through a folder of the build that holds only them.
set(RPBOARD_USER_HEADER_DIRS stock/include/uapi stock/include/sim)
set(RPBOARD_USER_HEADERS image/include/cpldhvn/cpld_ioctl.h image/include/vatek/vatek_mem_ioctl.h
    image/include/vpkt/vkif.h)
set(RPBOARD_USER_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include-user)
file(REMOVE_RECURSE ${RPBOARD_USER_INCLUDE_DIR})
foreach(d ${RPBOARD_USER_HEADER_DIRS})
  get_filename_component(name ${d} NAME)
  file(MAKE_DIRECTORY ${RPBOARD_USER_INCLUDE_DIR})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${d} ${RPBOARD_USER_INCLUDE_DIR}/${name} SYMBOLIC)
endforeach()
foreach(h ${RPBOARD_USER_HEADERS})
  string(REGEX REPLACE "^(stock|image)/include/" "" rel ${h})
  get_filename_component(dir ${RPBOARD_USER_INCLUDE_DIR}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${h} ${RPBOARD_USER_INCLUDE_DIR}/${rel} SYMBOLIC)
endforeach()
add_library(user_abi INTERFACE)
target_compile_options(user_abi INTERFACE "SHELL:-iquote ${RPBOARD_USER_INCLUDE_DIR}")

# rpboard_kernel_side(target "reason"): a benchmark or fuzz target that
# exercises a kernel routine directly, and so sees the kernel's headers.
function(rpboard_kernel_side target reason)
  if(reason STREQUAL "")
    message(FATAL_ERROR "rpboard_kernel_side(${target}): give the reason")
  endif()
  target_link_libraries(${target} PRIVATE kernel_headers)
endfunction()
