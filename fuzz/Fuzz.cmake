# Builds the fuzz tree (fuzz/CMakeLists.txt) with clang as an external project
# and runs every target briefly under ctest. A missing clang leaves the main
# build untouched.
find_program(BRINDLE_FUZZ_CXX NAMES clang++-14 clang++)
find_program(BRINDLE_FUZZ_CC NAMES clang-14 clang)
option(BRINDLE_FUZZ "Build and smoke-run the libFuzzer targets when clang is present" ON)
if(NOT (BRINDLE_TESTS AND BRINDLE_FUZZ AND BRINDLE_FUZZ_CXX AND BRINDLE_FUZZ_CC))
  return()
endif()

include(ExternalProject)
set(BRINDLE_FUZZ_DIR ${CMAKE_BINARY_DIR}/fuzz)
ExternalProject_Add(brindle_fuzz
  SOURCE_DIR ${CMAKE_CURRENT_LIST_DIR}
  BINARY_DIR ${BRINDLE_FUZZ_DIR}
  CMAKE_ARGS -DCMAKE_CXX_COMPILER=${BRINDLE_FUZZ_CXX} -DCMAKE_C_COMPILER=${BRINDLE_FUZZ_CC}
             -DCMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER}
             -DBRINDLE_FUZZ_OPTIMIZE=-O0
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON
  EXCLUDE_FROM_ALL ON)

add_test(NAME fuzz_build COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target brindle_fuzz)
set_tests_properties(fuzz_build PROPERTIES FIXTURES_SETUP brindle_fuzz TIMEOUT 900)

# <target> <inputs> <longest input>: a fixed number of inputs from the seeds
# in the repository. What libFuzzer finds goes into a scratch corpus in the
# build tree; the seeds stay read-only. The counts keep each run to a few
# seconds of one core; scripts/fuzz.sh runs the targets at length.
set(BRINDLE_FUZZ_SMOKE
  hex 5000 256
  settings 5000 2048
  json 2500 1024
  dunlin_beacon 5000 256
  dunlin_reply 5000 512
  qemconn_reply 5000 512
  frames 5000 512
  kpx_poll 5000 64
  receive 500 1024
  ble_uuid 5000 64
  html 2500 1024
  conversions 5000 128
  ndef 5000 512
  script_parser 1500 4096
  script_run 1500 1024
  socket_mobile_packets 5000 512
  bosch_advertisement 5000 128
  dunlin_packets 5000 512
  pexor_readings 250 1024
  driver_license 5000 1024
  kt2_frame 5000 512
  kn1_frame 5000 1024
  kn2_answer 5000 256
  kt2_pacs 5000 64
  tsl_reply 5000 256
  x7713_frame 5000 256
  ultraqr6_line 5000 256
  cipherlab_lines 5000 256
  wex_message 5000 256
  wq5_response 5000 256
  xmlrpc_reply 2500 2048
  database_archive 300 4096)
while(BRINDLE_FUZZ_SMOKE)
  list(POP_FRONT BRINDLE_FUZZ_SMOKE name runs length)
  set(scratch ${BRINDLE_FUZZ_DIR}/scratch/${name})
  file(MAKE_DIRECTORY ${scratch})
  add_test(NAME fuzz_${name}
    COMMAND ${BRINDLE_FUZZ_DIR}/${name}_fuzz -runs=${runs} -max_len=${length} -seed=1 -rss_limit_mb=1024
            ${scratch} ${CMAKE_CURRENT_LIST_DIR}/corpus/${name})
  set_tests_properties(fuzz_${name} PROPERTIES FIXTURES_REQUIRED brindle_fuzz TIMEOUT 120
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1:abort_on_error=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endwhile()
