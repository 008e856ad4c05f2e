# Media library model: records, lists, sorting, device libraries; the iTunes
# library reader; the posting calls of the application object.
add_library(harbex_model_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/model_support.cpp)
target_link_libraries(harbex_model_test_support PUBLIC harbex_test_support harbex_gui_test_support harbex_ui harbex_library harbex_wx)
target_include_directories(harbex_model_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

harbex_add_test(test_model_records
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_model_records.cpp
  LIBS harbex_library harbex_ui harbex_transfer
  TIMEOUT 60)

harbex_add_test(test_xipod
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_xipod.cpp
  LIBS harbex_model_test_support harbex_library harbex_ui harbex_transfer
  XVFB TIMEOUT 240 ENV NO_AT_BRIDGE=1 "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp")

harbex_add_test(test_library_extras
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_library_extras.cpp
  LIBS harbex_model_test_support harbex_library harbex_ui harbex_transfer harbex_device harbex_simulated_device
  XVFB TIMEOUT 240 ENV NO_AT_BRIDGE=1)

harbex_add_test(test_itunes_xml
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_itunes_xml.cpp ${CMAKE_CURRENT_SOURCE_DIR}/itunes_xml_reference.cpp
  LIBS harbex_transfer harbex_library harbex_ui harbex_io harbex_plist harbex_platform PkgConfig::PLIST PkgConfig::LIBXML2
  TIMEOUT 420)

harbex_add_test(test_posting
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_posting.cpp
  LIBS harbex_model_test_support harbex_library harbex_ui harbex_transfer
  XVFB TIMEOUT 240 ENV NO_AT_BRIDGE=1 "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp")
