# AES-128 through OpenSSL, settings on the user-defaults store, secrets in
# the keychain.
find_package(OpenSSL REQUIRED)
set(BRINDLE_BUILD_NUMBER "" CACHE STRING "Build number shown after the application version; empty for none")
if(TARGET carrowin_foundation)
  get_target_property(_carrowin_foundation_type carrowin_foundation TYPE)
  if(_carrowin_foundation_type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(carrowin_foundation INTERFACE platform_userdefaults platform_keychain OpenSSL::Crypto)
  else()
    target_link_libraries(carrowin_foundation PUBLIC platform_userdefaults platform_keychain PRIVATE OpenSSL::Crypto)
    target_compile_definitions(carrowin_foundation PRIVATE
      BRINDLE_APPLICATION_NAME="${PROJECT_NAME}"
      BRINDLE_APPLICATION_VERSION="${PROJECT_VERSION}"
      BRINDLE_APPLICATION_BUILD="${BRINDLE_BUILD_NUMBER}")
  endif()
endif()

