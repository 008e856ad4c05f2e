# The main window's device tree, item list and information pane, under Xvfb.
set(HARBEX_WINDOW_TEST_ENV NO_AT_BRIDGE=1
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/gui_leaks.supp")

harbex_add_test(test_tree_control
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_tree_control.cpp
  LIBS harbex_model_test_support harbex_ui harbex_library harbex_transfer
  XVFB TIMEOUT 60 ENV ${HARBEX_WINDOW_TEST_ENV})

add_library(harbex_window_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/window_support.cpp)
target_link_libraries(harbex_window_test_support PUBLIC harbex_model_test_support harbex_ui)
target_include_directories(harbex_window_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

harbex_add_test(test_device_tree
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_device_tree.cpp
  LIBS harbex_window_test_support harbex_ui harbex_library harbex_transfer
  XVFB TIMEOUT 120 ENV ${HARBEX_WINDOW_TEST_ENV})

# Column browser, preview, options, target dialog and transfer commands.
harbex_add_test(test_browser
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_browser.cpp
  LIBS harbex_window_test_support harbex_ui harbex_library harbex_transfer
  XVFB TIMEOUT 120 ENV ${HARBEX_WINDOW_TEST_ENV})
target_compile_definitions(test_browser PRIVATE HARBEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
harbex_add_test(test_transfer_commands
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_transfer_commands.cpp
  LIBS harbex_window_test_support harbex_ui harbex_library harbex_transfer
  XVFB TIMEOUT 120 ENV ${HARBEX_WINDOW_TEST_ENV})
target_compile_definitions(test_transfer_commands PRIVATE HARBEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
