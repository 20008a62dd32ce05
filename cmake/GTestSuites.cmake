# Run after a test executable is linked: lists its test cases and writes a
# ctest file with one test per suite. A suite runs in one process, which
# spares the start-up of a large sanitizer-instrumented executable for every
# single case.
#
# Variables: EXE (the executable), OUT (the file to write), LAUNCHER (a
# command list to run it through, may be empty), TIMEOUT (seconds per suite),
# NAME and SHARDS (0: one test a suite).
cmake_minimum_required(VERSION 3.25)

set(launcher_args "")
foreach(part IN LISTS LAUNCHER)
  string(APPEND launcher_args " [==[${part}]==]")
endforeach()

set(script "")
if(SHARDS GREATER 0)
  # Executables whose cases are known to run side by side in one process
  # are cut into a few shards instead: one start-up a shard, not a suite.
  math(EXPR last "${SHARDS} - 1")
  foreach(index RANGE ${last})
    math(EXPR shown "${index} + 1")
    set(test "${NAME}.shard${shown}of${SHARDS}")
    string(APPEND script
      "add_test([==[${test}]==] /usr/bin/env GTEST_TOTAL_SHARDS=${SHARDS} GTEST_SHARD_INDEX=${index}${launcher_args} [==[${EXE}]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES TIMEOUT ${TIMEOUT})\n")
  endforeach()
  file(WRITE "${OUT}" "${script}")
  return()
endif()

execute_process(
  COMMAND ${LAUNCHER} "${EXE}" --gtest_list_tests
  OUTPUT_VARIABLE listing
  ERROR_VARIABLE errors
  RESULT_VARIABLE status
  TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} could not list its tests (${status}):\n${errors}")
endif()

# Parameter values printed in the listing may hold characters that CMake
# lists give a meaning to; only the suite lines matter here.
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "[" "(" listing "${listing}")
string(REPLACE "]" ")" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")

set(count 0)
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([==[${suite}]==]${launcher_args} [==[${EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT})\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test suite")
endif()
file(WRITE "${OUT}" "${script}")
