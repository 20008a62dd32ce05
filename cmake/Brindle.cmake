# Helpers shared by every folder of the project.

# Our own code is built with every warning as an error.
function(brindle_warnings target)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    return()
  endif()
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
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

# brindle_test(<name> [NO_MAIN] SOURCES ... LIBS ... [ENVIRONMENT ...])
# One test executable per target; each test case becomes one ctest test.
# NO_MAIN: the sources bring their own main().
function(brindle_test name)
  if(NOT BRINDLE_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "NO_MAIN" "" "SOURCES;LIBS;ENVIRONMENT" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock Threads::Threads)
  if(NOT ARG_NO_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  brindle_warnings(${name})
  # The environment goes through env(1) as the test launcher: a list handed to
  # gtest_discover_tests' PROPERTIES loses all but its first entry.
  if(ARG_ENVIRONMENT)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR "/usr/bin/env;${ARG_ENVIRONMENT}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 120)
endfunction()
