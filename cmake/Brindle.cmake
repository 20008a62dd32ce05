# Helpers shared by every folder of the project.

# Our own code is built with every warning as an error.
function(brindle_warnings target)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  # The GCC builds judge the warnings; clang's own (the libFuzzer tree)
  # are shown but stop nothing.
  if(BRINDLE_LIBFUZZER)
    target_compile_options(${target} PRIVATE -Wall -Wextra)
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # In a batch a source file counts as an included header, and GCC then
  # reports the types of its anonymous namespace that its classes use.
  if(BRINDLE_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
  # GCC 12's optimiser reports these inside libstdc++ (std::string's operator+,
  # std::optional and std::variant) where nothing is wrong; they stay warnings
  # in optimised builds instead of stopping them.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      $<$<NOT:$<CONFIG:Debug>>:-Wno-error=maybe-uninitialized -Wno-error=restrict -Wno-error=dangling-pointer -Wno-error=stringop-overflow -Wno-error=array-bounds>)
  endif()
endfunction()

# brindle_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A library whose headers are included as "<Folder>/<Header>.hpp" relative to
# the project root.
function(brindle_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} Threads::Threads PRIVATE ${ARG_PRIVATE_LIBS})
  brindle_warnings(${name})
endfunction()

# brindle_test(<name> [NO_MAIN] [SHARDS n] SOURCES ... LIBS ... [ENVIRONMENT ...])
# One test executable per target; each test suite becomes one ctest test, or
# each of n shards when SHARDS is given (for executables whose cases all pass
# in one process). NO_MAIN: the sources bring their own main(); otherwise the
# shared main checks that every test ends with the dispatch layer idle.
function(brindle_test name)
  if(NOT BRINDLE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_MAIN" "SHARDS" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 0)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE platform_test_main)
  endif()
  brindle_warnings(${name})
  brindle_test_sanitize(${name})
  brindle_test_precompiled_headers(${name})
  # The environment goes through env(1) in front of the executable.
  set(launcher "")
  if(ARG_ENVIRONMENT)
    set(launcher /usr/bin/env ${ARG_ENVIRONMENT})
  endif()
  set(suites_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
  add_custom_command(TARGET ${name} POST_BUILD
    COMMAND ${CMAKE_COMMAND} "-DEXE=$<TARGET_FILE:${name}>" -DOUT=${suites_file}
      "-DLAUNCHER=${launcher}" -DTIMEOUT=300 -DNAME=${name} -DSHARDS=${ARG_SHARDS} -P ${PROJECT_SOURCE_DIR}/cmake/GTestSuites.cmake
    BYPRODUCTS ${suites_file}
    VERBATIM)
  # Until the executable is built there are no suites; ctest then reports
  # one failing test instead of none.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${suites_file}]==])\n"
    "  include([==[${suites_file}]==])\n"
    "else()\n"
    "  add_test([==[${name}_NOT_BUILT]==] [==[${name}_NOT_BUILT]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# The product's code carries every check of UBSan. In the tests' own code the
# pointer checks (null, alignment, pointer overflow, vptr and the non-null
# attributes) instrument every member call and GoogleTest expansion, which
# doubles their compile time; a null or stray pointer there still faults
# under AddressSanitizer, and the arithmetic, bounds, enum and return checks
# stay on. Their stack frames are not instrumented either: every assertion
# macro builds temporaries on the stack, and guarding each costs a sixth of
# the tests' compile time; the heap, use-after-free and leak checks remain,
# and the product's own frames keep theirs.
function(brindle_test_sanitize target)
  if(BRINDLE_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE
      -fno-sanitize=null,alignment,pointer-overflow,vptr,nonnull-attribute,returns-nonnull-attribute
      --param=asan-stack=0)
  endif()
endfunction()

# Every test source starts with GoogleTest, GoogleMock and the standard
# headers the tests share. They are parsed once into a precompiled header that
# all test executables reuse (its flags are the tests' flags).
option(BRINDLE_PCH "Precompile the headers the tests share" ON)
function(brindle_test_precompiled_headers target)
  if(NOT BRINDLE_PCH)
    return()
  endif()
  if(NOT TARGET brindle_test_pch)
    add_executable(brindle_test_pch ${PROJECT_SOURCE_DIR}/cmake/TestPch.cpp)
    target_link_libraries(brindle_test_pch PRIVATE GTest::gtest GTest::gmock)
    target_compile_options(brindle_test_pch PRIVATE -fPIC)
    brindle_test_sanitize(brindle_test_pch)
    target_precompile_headers(brindle_test_pch PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <chrono> <cstdint> <filesystem> <fstream> <functional> <map> <memory>
      <optional> <sstream> <string> <string_view> <thread> <vector>)
    brindle_warnings(brindle_test_pch)
  endif()
  # Qt's targets ask for -fPIC, which a header precompiled as -fPIE code
  # does not serve; every test is built as -fPIC so one header serves all.
  target_compile_options(${target} PRIVATE -fPIC)
  target_precompile_headers(${target} REUSE_FROM brindle_test_pch)
endfunction()

# brindle_unity_skip(<source> ...): sources compiled on their own, outside the
# batches (call it in the folder that adds their target).
function(brindle_unity_skip)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()
