# Links of the device manager: settings, the account's keychain item and the
# feedback sounds.
get_target_property(_tovo_manager_type tovo TYPE)
if(_tovo_manager_type STREQUAL "INTERFACE_LIBRARY")
  target_link_libraries(tovo INTERFACE platform_userdefaults platform_keychain platform_sound)
else()
  target_link_libraries(tovo PUBLIC platform_userdefaults platform_keychain platform_sound)
endif()
