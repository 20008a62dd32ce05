# The fuzz targets in the test build. Every target is linked into one replay
# executable built like the tests (GCC, AddressSanitizer and
# UndefinedBehaviorSanitizer), and each runs under ctest over its seeds and a
# fixed number of mutated inputs. libFuzzer's coverage-guided runs need the
# whole tree built again with clang; scripts/fuzz.sh does that, at length.
option(BRINDLE_FUZZ "Build the fuzz targets into the test build and run each briefly" ON)

# What every fuzz target links, in either build: the project's own
# libraries, so that whatever source a library gains reaches the targets too.
set(BRINDLE_FUZZ_LIBS tovo tovo_peers kx_server applescript platform_dispatch_testing)

if(BRINDLE_LIBFUZZER)
  # One executable per target, libFuzzer's main() brought in at the link;
  # `fuzz_targets` builds them all, fuzz-targets.txt lists them for
  # scripts/fuzz.sh.
  find_program(FUZZ_MOLD mold)
  include(${CMAKE_CURRENT_LIST_DIR}/Targets.cmake)
  set(_targets ${BRINDLE_FUZZ_TARGETS})
  set(_names)
  add_custom_target(fuzz_targets)
  while(_targets)
    list(POP_FRONT _targets name source runs length)
    add_executable(${name}_fuzz ${CMAKE_CURRENT_LIST_DIR}/${source})
    target_include_directories(${name}_fuzz PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name}_fuzz PRIVATE ${BRINDLE_FUZZ_LIBS})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer $<$<BOOL:${FUZZ_MOLD}>:-fuse-ld=mold>)
    brindle_warnings(${name}_fuzz)
    add_dependencies(fuzz_targets ${name}_fuzz)
    list(APPEND _names ${name})
  endwhile()
  file(WRITE ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${_names}")
  # The first target once more, linked with every object of the libraries
  # rather than only those it calls: code that calls what no library defines
  # then fails this link even where no target reaches it
  # (`-DBRINDLE_FUZZ_CHECK=ON` builds it quickly, without instrumentation).
  list(GET BRINDLE_FUZZ_TARGETS 1 _source)
  add_executable(fuzz_link_check ${CMAKE_CURRENT_LIST_DIR}/${_source})
  target_include_directories(fuzz_link_check PRIVATE ${PROJECT_SOURCE_DIR})
  set(_archives)
  foreach(_lib ${BRINDLE_FUZZ_LIBS})
    list(APPEND _archives $<TARGET_FILE:${_lib}>)
  endforeach()
  target_link_libraries(fuzz_link_check PRIVATE
    -Wl,--whole-archive ${_archives} -Wl,--no-whole-archive ${BRINDLE_FUZZ_LIBS})
  target_link_options(fuzz_link_check PRIVATE -fsanitize=fuzzer $<$<BOOL:${FUZZ_MOLD}>:-fuse-ld=mold>)
  brindle_warnings(fuzz_link_check)
  return()
endif()

if(NOT (BRINDLE_TESTS AND BRINDLE_FUZZ))
  return()
endif()

# The targets read their input through libFuzzer's header-only data
# provider, which comes with clang's runtime libraries. Only that header is
# taken: clang's include folder also holds its own compiler headers.
file(GLOB _provider /usr/lib/llvm-*/lib/clang/*/include/fuzzer/FuzzedDataProvider.h)
if(NOT _provider)
  message(STATUS "Fuzz targets left out: fuzzer/FuzzedDataProvider.h not found (libclang-rt-14-dev)")
  return()
endif()
list(GET _provider 0 _provider)
configure_file(${_provider} ${CMAKE_BINARY_DIR}/fuzz-include/fuzzer/FuzzedDataProvider.h COPYONLY)

include(${CMAKE_CURRENT_LIST_DIR}/Targets.cmake)
set(_targets ${BRINDLE_FUZZ_TARGETS})
set(_sources ${CMAKE_CURRENT_LIST_DIR}/FuzzReplay.cpp)
set(_runs)
while(_targets)
  list(POP_FRONT _targets name source runs length)
  list(APPEND _sources ${CMAKE_CURRENT_LIST_DIR}/${source})
  list(APPEND _runs ${name} ${runs} ${length})
endwhile()

add_executable(fuzz_replay ${_sources})
target_compile_definitions(fuzz_replay PRIVATE BRINDLE_FUZZ_REPLAY)
if(BRINDLE_SANITIZE)
  # The sanitizers' death callback saves a crashing input only where one is linked.
  target_compile_definitions(fuzz_replay PRIVATE BRINDLE_FUZZ_SANITIZED)
endif()
target_include_directories(fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR})
target_include_directories(fuzz_replay SYSTEM PRIVATE ${CMAKE_BINARY_DIR}/fuzz-include)
# GoogleTest only for its flags: the tests' precompiled header is reused.
# Every object of the libraries is linked, not only those the targets call:
# code that calls what no library defines then fails this link even where
# no target reaches it, as it would fail the libFuzzer tree's.
set(_archives)
foreach(_lib ${BRINDLE_FUZZ_LIBS})
  list(APPEND _archives $<TARGET_FILE:${_lib}>)
endforeach()
target_link_libraries(fuzz_replay PRIVATE
  -Wl,--whole-archive ${_archives} -Wl,--no-whole-archive ${BRINDLE_FUZZ_LIBS} GTest::gtest)
brindle_warnings(fuzz_replay)
brindle_test_sanitize(fuzz_replay)
brindle_test_precompiled_headers(fuzz_replay)

while(_runs)
  list(POP_FRONT _runs name runs length)
  # Each in a temporary folder of its own, which it must leave empty.
  add_test(NAME fuzz_${name}
    COMMAND ${CMAKE_COMMAND}
      "-DCOMMAND=$<TARGET_FILE:fuzz_replay>;${name};${runs};${length};${CMAKE_CURRENT_LIST_DIR}/corpus/${name}"
      -DFOLDER=${CMAKE_CURRENT_BINARY_DIR}/fuzz-temporary/${name}
      -P ${CMAKE_CURRENT_LIST_DIR}/RunInOwnTemporaryFolder.cmake)
  set_tests_properties(fuzz_${name} PROPERTIES TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endwhile()
