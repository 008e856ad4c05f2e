# The main window under Xvfb: one child process per case, the cases split
# into groups that CTest can run side by side.
add_executable(test_window test_window.cpp gui/GuiHarness.cpp)
target_link_libraries(test_window PRIVATE harbex_test_support harbex_gui_test_support GTest::gtest_main
  harbex_test_seams harbex_ui harbex_library harbex_device)
target_include_directories(test_window PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_window PRIVATE
  HARBEX_BUNDLE_PARENT="${CMAKE_BINARY_DIR}"
  HARBEX_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_dependencies(test_window harbex_resources)

set(window_groups
  "start:Window.StartsWith*:Window.MenuAbout*:Window.Keys*:Window.ColumnSets*:Window.MessageBoxes*:Window.HelpSaysSo*"
  "device:Window.DiskMode*:Window.ClosesWhile*:Window.SashDrags*"
  "large:Window.LargeDevice*"
  "library:Window.ITunesLibrary*"
  "waits:Window.WaitBox*:Window.CloseWhile*:Window.CloseDuring*:Window.DialogsPlace*"
  "layout:Cases/WindowLayout.*"
  "failed_start:Cases/FailedStart.*"
  "managed:Window.ClosesOnTheManagers*:Cases/ManagedPlacement.*")
# The screen of the issue that found the placement fault.
set(window_screen_managed 1600x1000)
foreach(group ${window_groups})
  string(FIND "${group}" ":" colon)
  string(SUBSTRING "${group}" 0 ${colon} name)
  math(EXPR start "${colon} + 1")
  string(SUBSTRING "${group}" ${start} -1 filter)
  set(screen 1280x1024)
  if(DEFINED window_screen_${name})
    set(screen ${window_screen_${name}})
  endif()
  add_test(NAME test_window_${name}
    COMMAND ${HARBEX_OWN_DISPLAY} ${screen}x24 $<TARGET_FILE:test_window> --gtest_filter=${filter})
  set_tests_properties(test_window_${name} PROPERTIES
    ENVIRONMENT "${HARBEX_TEST_ENV};NO_AT_BRIDGE=1;GSETTINGS_BACKEND=memory;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0")
  harbex_scaled_timeout(test_window_${name} SECONDS 720)
endforeach()

harbex_add_test(test_bundle_dir SOURCES test_bundle_dir.cpp LIBS harbex_ui)
harbex_add_test(test_device_hooks SOURCES test_device_hooks.cpp LIBS harbex_ui harbex_device)
