# The program's real boxes under Xvfb while a transfer ends, a device goes or
# a close comes: one child process per case, each case a CTest test of its
# own so that they run side by side.
add_executable(test_boxes test_boxes.cpp transfer_test_util.cpp gui/GuiHarness.cpp)
target_link_libraries(test_boxes PRIVATE harbex_test_seams harbex_test_support harbex_gui_test_support GTest::gtest_main
  harbex_ui harbex_library harbex_transfer harbex_device harbex_simulated_device)
target_include_directories(test_boxes PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_boxes PRIVATE
  HARBEX_BUNDLE_PARENT="${CMAKE_BINARY_DIR}"
  HARBEX_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_dependencies(test_boxes harbex_resources)

foreach(filter
    Boxes.FinishedAnsweredAfterTheTransferEnded
    Boxes.DisconnectNoticeAnsweredAfterTheRunEnded
    Boxes.QuestionWaitsUntilTheSummaryHasGone
    Cases/CloseAtBox.EndsSoonAfterTheAnswer/ReplacePrompt
    Cases/CloseAtBox.EndsSoonAfterTheAnswer/CopyErrorPrompt
    Cases/CloseAtBox.EndsSoonAfterTheAnswer/QuestionInTransfer
    Cases/CloseAtBox.EndsSoonAfterTheAnswer/QuestionAlone
    Cases/CloseAtBox.EndsSoonAfterTheAnswer/Summary
    Cases/CloseAtBox.EndsSoonAfterTheAnswer/DisconnectNotice
    Cases/ProgressCloseAtPrompt.CancelsTheRun/ReplacePrompt
    Cases/ProgressCloseAtPrompt.CancelsTheRun/CopyErrorPrompt)
  string(REGEX REPLACE "^Cases/" "" short "${filter}")
  string(REGEX REPLACE "\\.[A-Za-z]+/" "_" short "${short}")
  string(REPLACE "." "_" short "${short}")
  add_test(NAME test_boxes_${short}
    COMMAND ${HARBEX_OWN_DISPLAY} 1280x1024x24 $<TARGET_FILE:test_boxes> --gtest_filter=${filter})
  set_tests_properties(test_boxes_${short} PROPERTIES
    ENVIRONMENT "${HARBEX_TEST_ENV};NO_AT_BRIDGE=1;GSETTINGS_BACKEND=memory;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0")
  harbex_scaled_timeout(test_boxes_${short} SECONDS 240)
endforeach()
