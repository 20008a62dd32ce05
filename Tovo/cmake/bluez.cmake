# The serial-profile transport is also tested over BlueZ, against the
# scripted org.bluez.
if(TARGET tovo_tests)
  target_link_libraries(tovo_tests PRIVATE platform_bluez_testing)
endif()
