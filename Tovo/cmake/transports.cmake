# Links of the serial, RFCOMM and accessory transports.
get_target_property(_tovo_type tovo TYPE)
if(_tovo_type STREQUAL "INTERFACE_LIBRARY")
  target_link_libraries(tovo INTERFACE platform_rfcommstack platform_accessorystack)
else()
  target_link_libraries(tovo PUBLIC platform_rfcommstack platform_accessorystack)
endif()
