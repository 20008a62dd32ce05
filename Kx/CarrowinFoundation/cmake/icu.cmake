# Grapheme clusters, regular expressions with UTF-16 ranges, case folding and
# date formatting come from ICU.
find_package(ICU REQUIRED COMPONENTS uc i18n)
if(TARGET carrowin_foundation)
  get_target_property(_carrowin_foundation_type carrowin_foundation TYPE)
  if(_carrowin_foundation_type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(carrowin_foundation INTERFACE ICU::i18n ICU::uc)
  else()
    target_link_libraries(carrowin_foundation PRIVATE ICU::i18n ICU::uc)
  endif()
endif()
