# Checks that every shipped sound resolves to an existing file for the
# build tree's executable, then installs the sounds alone into a fresh prefix
# and checks the same for an executable in <prefix>/bin. Arguments: BUILD_DIR,
# BINDIR, DATADIR, PROBE (prints what each sound resolves to for an executable
# path), EXECUTABLE (the build tree's application).
function(check_resolved executable expected_folder)
  execute_process(COMMAND "${PROBE}" "${executable}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    set(problem "the probe failed with ${status}: ${errors}" PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "\n$" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  list(LENGTH lines count)
  if(NOT count EQUAL 12)
    set(problem "${count} sounds listed for ${executable}, not 12" PARENT_SCOPE)
    return()
  endif()
  foreach(line IN LISTS lines)
    string(REPLACE "\t" ";" fields "${line}")
    list(GET fields 0 sound)
    list(GET fields 1 file)
    cmake_path(GET file PARENT_PATH folder)
    if(NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      set(problem "\"${sound}\" resolves to \"${file}\" for ${executable}, which is no file" PARENT_SCOPE)
      return()
    elseif(NOT folder STREQUAL expected_folder)
      set(problem "\"${sound}\" resolves to ${file} for ${executable}, not into ${expected_folder}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

check_resolved("${EXECUTABLE}" "${BUILD_DIR}/${DATADIR}/brindle/sounds")

if(NOT problem)
  string(RANDOM LENGTH 10 suffix)
  set(prefix "${BUILD_DIR}/sounds-install-${suffix}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --component brindle_sounds --prefix "${prefix}"
    RESULT_VARIABLE status OUTPUT_QUIET)
  if(NOT status EQUAL 0)
    set(problem "cmake --install failed with ${status}")
  else()
    check_resolved("${prefix}/${BINDIR}/brindle" "${prefix}/${DATADIR}/brindle/sounds")
  endif()
  file(REMOVE_RECURSE "${prefix}")
endif()
if(problem)
  message(FATAL_ERROR "${problem}")
endif()
