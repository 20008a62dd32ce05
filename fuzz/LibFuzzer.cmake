# Settings of a tree of libFuzzer targets (BRINDLE_LIBFUZZER), made with
# clang; GCC stays the compiler of every other tree. All code is instrumented
# for coverage; only the fuzz targets' executables bring libFuzzer's own
# main(). clang 14 cannot assemble coroutines with both coverage and UBSan's
# function-type check, so that one check is left out.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "The libFuzzer targets are built with clang (-DCMAKE_CXX_COMPILER=clang++-14)")
endif()
# CI (scripts/test.sh) only has to show that clang compiles every library and
# that the targets link against them: such a check tree is built without
# instrumentation, optimisation or debug information, in a fraction of the
# time of a tree that can fuzz.
option(BRINDLE_FUZZ_CHECK "Build the fuzz targets only to show that they compile and link" OFF)
# clang before 16 cannot compile libstdc++'s <expected>; fuzz/compat holds a
# stand-in with the part of it that the project uses.
include_directories(BEFORE ${CMAKE_CURRENT_LIST_DIR}/compat)
if(BRINDLE_FUZZ_CHECK)
  add_compile_options(-O0 -g0)
  return()
endif()
# Long runs (scripts/fuzz.sh) take -O1; a build that only has to show that
# every target links can take -O0, which compiles in half the time.
set(BRINDLE_FUZZ_OPTIMIZE -O1 CACHE STRING "Optimisation of the fuzz targets")
add_compile_options(-gline-tables-only ${BRINDLE_FUZZ_OPTIMIZE} -fno-omit-frame-pointer
  -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
