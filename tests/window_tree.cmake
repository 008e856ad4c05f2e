# The main window's device tree, item list and information pane, under Xvfb.
set(HARBEX_WINDOW_TEST_ENV NO_AT_BRIDGE=1 GSETTINGS_BACKEND=memory
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0")

harbex_add_test(test_tree_control
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_tree_control.cpp
  LIBS harbex_model_test_support harbex_ui harbex_library harbex_transfer
  XVFB TIMEOUT 180 ENV ${HARBEX_WINDOW_TEST_ENV})
target_compile_definitions(test_tree_control PRIVATE HARBEX_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")

add_library(harbex_window_test_support STATIC ${CMAKE_CURRENT_SOURCE_DIR}/window_support.cpp)
target_link_libraries(harbex_window_test_support PUBLIC harbex_model_test_support harbex_ui)
target_include_directories(harbex_window_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(harbex_window_test_support PUBLIC
  HARBEX_BUNDLE_PARENT="${CMAKE_BINARY_DIR}"
  HARBEX_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
# The window opens the bundle's images and pages.
add_dependencies(harbex_window_test_support harbex_resources)

harbex_add_test(test_device_tree
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_device_tree.cpp
  LIBS harbex_window_test_support harbex_ui harbex_library harbex_transfer
  XVFB TIMEOUT 360 ENV ${HARBEX_WINDOW_TEST_ENV})

harbex_add_test(test_item_list
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_item_list.cpp
  LIBS harbex_window_test_support harbex_ui harbex_library harbex_transfer
  XVFB TIMEOUT 300 ENV ${HARBEX_WINDOW_TEST_ENV})

harbex_add_test(test_ipod_info
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_ipod_info.cpp
  LIBS harbex_window_test_support harbex_ui harbex_library harbex_transfer harbex_simulated_device
  XVFB TIMEOUT 180 ENV ${HARBEX_WINDOW_TEST_ENV})
add_dependencies(test_device_tree harbex_resources)

# The pictures of the window, one program run each.
foreach(shot TreeAndSortedList FilteredList InformationPage)
  add_test(NAME test_device_tree_screenshot_${shot}
    COMMAND ${HARBEX_OWN_DISPLAY} 1280x1024x24 $<TARGET_FILE:test_device_tree>
            --gtest_filter=Screenshot.${shot})
  set_tests_properties(test_device_tree_screenshot_${shot} PROPERTIES
    ENVIRONMENT "${HARBEX_TEST_ENV};${HARBEX_WINDOW_TEST_ENV};HARBEX_SCREENSHOT=${shot}")
  harbex_scaled_timeout(test_device_tree_screenshot_${shot} SECONDS 180)
endforeach()

# Column browser, preview, options, target dialog and transfer commands.
harbex_add_test(test_browser
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_browser.cpp
  LIBS harbex_window_test_support harbex_ui harbex_library harbex_transfer
  XVFB TIMEOUT 480 ENV ${HARBEX_WINDOW_TEST_ENV})
target_compile_definitions(test_browser PRIVATE HARBEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
harbex_add_test(test_transfer_commands
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_transfer_commands.cpp
  LIBS harbex_test_seams harbex_window_test_support harbex_ui harbex_library harbex_transfer
  XVFB TIMEOUT 360 ENV ${HARBEX_WINDOW_TEST_ENV})
target_compile_definitions(test_transfer_commands PRIVATE HARBEX_BINARY_DIR="${CMAKE_BINARY_DIR}")
