# The transfer commands end to end through the real window under Xvfb: one
# child process per case, each case a CTest test of its own so that they
# run side by side.
add_executable(test_transfer_e2e test_transfer_e2e.cpp transfer_test_util.cpp gui/GuiHarness.cpp
  support/FuseDisk.cpp)
target_link_libraries(test_transfer_e2e PRIVATE harbex_test_support harbex_gui_test_support GTest::gtest_main
  harbex_test_seams harbex_ui harbex_library harbex_transfer harbex_device harbex_simulated_device harbex_stalled_volume)
target_include_directories(test_transfer_e2e PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_compile_definitions(test_transfer_e2e PRIVATE
  HARBEX_BUNDLE_PARENT="${CMAKE_BINARY_DIR}"
  HARBEX_FAILING_DISK="$<TARGET_FILE:harbex_failing_disk>"
  HARBEX_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/screenshots")
add_dependencies(test_transfer_e2e harbex_resources harbex_failing_disk)

foreach(filter
    TransferE2E.ToFolderCopiesTheCheckedSongsWithBothLinesMoving
    TransferE2E.ReplacePromptOverwritesAnExistingFile
    Cases/TransferInterrupted.StopsWithoutSummaryOrPartialFile/ProgressCancel
    Cases/TransferInterrupted.StopsWithoutSummaryOrPartialFile/WindowClose
    Cases/TransferInterrupted.StopsWithoutSummaryOrPartialFile/ManagerClose
    Cases/TransferInterrupted.StopsWithoutSummaryOrPartialFile/CloseBox
    Cases/TransferInterrupted.StopsWithoutSummaryOrPartialFile/Quit
    TransferE2E.ToITunesFillsTheLibraryStandIn
    TransferE2E.ToITunesWithoutAnITunesFolderMakesItsOwn
    TransferE2E.UnpluggedIphoneGivesOnlyTheDisconnectNotice
    Cases/CloseWhileAttachAsks.EndsInTime/CloseBoxFromMainLoop
    Cases/CloseWhileAttachAsks.EndsInTime/CloseBoxInsideUpdate
    Cases/CloseWhileAttachAsks.EndsInTime/ManagerCloseFromMainLoop
    Cases/CloseWhileAttachAsks.EndsInTime/ManagerCloseInsideUpdate
    Cases/CloseWhileAttachAsks.EndsInTime/QuitFromMainLoop
    Cases/CloseWhileAttachAsks.EndsInTime/QuitInsideUpdate
    Cases/CloseAtTransferPrompt.CancelsTheRun/ReplaceCloseBox
    Cases/CloseAtTransferPrompt.CancelsTheRun/ReplaceManagerClose
    Cases/CloseAtTransferPrompt.CancelsTheRun/ReplaceAltF4
    Cases/CloseAtTransferPrompt.CancelsTheRun/ReplaceQuit
    Cases/CloseAtTransferPrompt.CancelsTheRun/ReplaceCancel
    Cases/CloseAtTransferPrompt.CancelsTheRun/CopyErrorCloseBox
    Cases/CloseAtTransferPrompt.CancelsTheRun/CopyErrorManagerClose
    Cases/CloseAtTransferPrompt.CancelsTheRun/CopyErrorAltF4
    Cases/CloseAtTransferPrompt.CancelsTheRun/CopyErrorQuit
    Cases/CloseAtTransferPrompt.CancelsTheRun/CopyErrorCancel
    Cases/CloseWhileDeviceSilent.EndsWithinTheDeadline/Iphone
    Cases/CloseWhileDeviceSilent.EndsWithinTheDeadline/MountedIpod
    Cases/CloseWhileDeviceSilent.EndsWithinTheDeadline/IphoneAtTheDeadline
    Cases/CloseWhileDeviceSilent.EndsWithinTheDeadline/MountedIpodAtTheDeadline
    TransferE2E.CloseWhileAnAttachWaitsOnASilentIphone
    TransferE2E.CloseWhileAnAttachWaitsOnASilentMountedIpod)
  string(REGEX REPLACE "^.*[./]" "" short "${filter}")
  add_test(NAME test_transfer_e2e_${short}
    COMMAND ${HARBEX_OWN_DISPLAY} 1280x1024x24 $<TARGET_FILE:test_transfer_e2e> --gtest_filter=${filter})
  set_tests_properties(test_transfer_e2e_${short} PROPERTIES
    ENVIRONMENT "${HARBEX_TEST_ENV};NO_AT_BRIDGE=1;GSETTINGS_BACKEND=memory;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0")
  harbex_scaled_timeout(test_transfer_e2e_${short} SECONDS 240)
endforeach()
# Two runs of the program, three transfers.
set_tests_properties(test_transfer_e2e_ToITunesFillsTheLibraryStandIn PROPERTIES TIMEOUT 300)
