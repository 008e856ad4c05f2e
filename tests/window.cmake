# The main window under Xvfb: one child process per case.
harbex_add_test(test_window
  SOURCES test_window.cpp gui/GuiHarness.cpp
  LIBS harbex_ui harbex_library harbex_device
  XVFB TIMEOUT 240
  ENV "NO_AT_BRIDGE=1" "GSETTINGS_BACKEND=memory"
      "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/gui/lsan.supp:print_suppressions=0")
target_include_directories(test_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_window PRIVATE
  HARBEX_BUNDLE_PARENT="${CMAKE_BINARY_DIR}"
  HARBEX_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_dependencies(test_window harbex_resources)

harbex_add_test(test_bundle_dir SOURCES test_bundle_dir.cpp LIBS harbex_ui)
