# The manager owns the two trigger-reading hot keys.
get_target_property(_tovo_hotkeys_type tovo TYPE)
if(_tovo_hotkeys_type STREQUAL "INTERFACE_LIBRARY")
  target_link_libraries(tovo INTERFACE kx_hotkey)
else()
  target_link_libraries(tovo PUBLIC kx_hotkey)
endif()
