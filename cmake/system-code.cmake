# Flags for the system's own code: the machine, the kernel image and the modules.
# Tests and tools may use exceptions and RTTI; system code may not, with one
# exception: a task's exit leaves its host thread by unwinding, so that every
# frame it crosses (kernel, module or device model) runs its destructors. The
# code is built with unwind tables and cleanups for that (-fexceptions), and
# the check below (system_code_no_throw) keeps throw, try and catch out of
# every system source but the one exit path in stock/arch/traps.cpp.
set(RPBOARD_SYSTEM_FLAGS -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers
    -fexceptions -fno-rtti -fno-strict-aliasing)
# Flags only GCC knows: clang rejects them.
set(RPBOARD_MODULE_FLAGS "")
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 reports false overlaps inside std::string when optimising.
  list(APPEND RPBOARD_SYSTEM_FLAGS -Wno-restrict)
  # When optimising, GCC 12 also takes pointers into the physical-memory arena and
  # through inlined null checks for zero-sized objects (false -Warray-bounds and
  # -Wstringop-overflow); unoptimised builds keep both warnings.
  list(APPEND RPBOARD_SYSTEM_FLAGS $<$<NOT:$<CONFIG:Debug>>:-Wno-array-bounds>
       $<$<NOT:$<CONFIG:Debug>>:-Wno-stringop-overflow>)
  # Inline functions' statics and template statics would otherwise be STB_GNU_UNIQUE, which pins the object in
  # memory: dlclose() would not unload it. Clang never emits unique symbols.
  list(APPEND RPBOARD_MODULE_FLAGS -fno-gnu-unique)
endif()

function(rpboard_system_code target)
  target_compile_options(${target} PRIVATE ${RPBOARD_SYSTEM_FLAGS})
endfunction()

# A loadable module: a shared object with hidden symbols by default, so that only
# what it exports is seen by the loader, and without unique symbols so that an
# unload really drops the object and the next load starts from fresh state.
function(rpboard_module name)
  cmake_parse_arguments(M "" "" "SOURCES" ${ARGN})
  add_library(${name} MODULE ${M_SOURCES} ${PROJECT_SOURCE_DIR}/stock/module/glue.cpp)
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${RPBOARD_MODULE_DIR}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_compile_definitions(${name} PRIVATE MODULE KBUILD_MODNAME="${name}")
  target_compile_options(${name} PRIVATE ${RPBOARD_SYSTEM_FLAGS} ${RPBOARD_MODULE_FLAGS})
  target_link_libraries(${name} PRIVATE kernel_headers)
  # Undefined symbols are resolved by the kernel's module loader, not at link time.
  target_link_options(${name} PRIVATE -Wl,--allow-shlib-undefined)
  add_dependencies(rpboard_modules ${name})
endfunction()
