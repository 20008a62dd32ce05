# The twelve shipped sounds are synthesised at build time by a small tool of
# our own. They land in share/brindle/sounds of the build tree, the same place
# relative to the executable's folder's parent as in an installed prefix, so
# one lookup finds them in both.
include(GNUInstallDirs)
set(TOVO_SOUND_FOLDER "${PROJECT_BINARY_DIR}/${CMAKE_INSTALL_DATADIR}/brindle/sounds"
  CACHE INTERNAL "Where the build puts the shipped sounds")

add_executable(tovo_make_sounds ${CMAKE_CURRENT_SOURCE_DIR}/Sounds/MakeSounds.cpp)
target_link_libraries(tovo_make_sounds PRIVATE tovo)
brindle_warnings(tovo_make_sounds)

set(_tovo_sounds_stamp "${CMAKE_CURRENT_BINARY_DIR}/tovo_sounds.stamp")
add_custom_command(
  OUTPUT "${_tovo_sounds_stamp}"
  COMMAND tovo_make_sounds "${TOVO_SOUND_FOLDER}"
  COMMAND "${CMAKE_COMMAND}" -E touch "${_tovo_sounds_stamp}"
  DEPENDS tovo_make_sounds
  COMMENT "Synthesising the shipped sounds"
  VERBATIM)
add_custom_target(tovo_sounds ALL DEPENDS "${_tovo_sounds_stamp}")

if(TARGET tovo_tests)
  add_dependencies(tovo_tests tovo_sounds)
  target_compile_definitions(tovo_tests PRIVATE TOVO_SOUND_FOLDER="${TOVO_SOUND_FOLDER}")
endif()
