# The device list follows the system's sleep and wake over the system bus.
pkg_check_modules(TOVO_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
get_target_property(_tovo_listlink_type tovo TYPE)
if(_tovo_listlink_type STREQUAL "INTERFACE_LIBRARY")
  target_link_libraries(tovo INTERFACE PkgConfig::TOVO_SYSTEMD)
else()
  target_link_libraries(tovo PRIVATE PkgConfig::TOVO_SYSTEMD)
endif()
# Its tests play the login manager on a private bus.
if(TARGET tovo_tests)
  target_link_libraries(tovo_tests PRIVATE PkgConfig::TOVO_SYSTEMD)
endif()
