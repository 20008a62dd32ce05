# Runs one fuzz target with a temporary folder of its own, and fails when the
# target fails or leaves anything behind in that folder.
#   cmake -DCOMMAND=<command;args> -DFOLDER=<folder> -P RunInOwnTemporaryFolder.cmake
file(REMOVE_RECURSE "${FOLDER}")
file(MAKE_DIRECTORY "${FOLDER}")
set(ENV{TMPDIR} "${FOLDER}")
execute_process(COMMAND ${COMMAND} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the fuzz target failed: ${result}")
endif()
file(GLOB left RELATIVE "${FOLDER}" "${FOLDER}/*")
file(REMOVE_RECURSE "${FOLDER}")
if(left)
  message(FATAL_ERROR "the fuzz target left in the temporary folder: ${left}")
endif()
