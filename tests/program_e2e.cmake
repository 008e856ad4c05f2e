# The built program (the bundle's harbex) driven from outside under Xvfb and
# openbox with the simulated iPhone: one CTest test per row of sequences,
# so that the rows run side by side.
add_executable(test_program_e2e test_program_e2e.cpp support/OutsideDisplay.cpp support/ProgramProcess.cpp)
target_link_libraries(test_program_e2e PRIVATE harbex_test_main harbex_test_support harbex_gui_test_support
  harbex_simulated_device X11::X11 X11::Xtst)
target_compile_definitions(test_program_e2e PRIVATE HARBEX_PROGRAM="$<TARGET_FILE:harbex>")
add_dependencies(test_program_e2e harbex)

foreach(row
    FinishedThenOk
    UnplugThenOk
    CloseAtReplace
    CloseAtCopyError
    CloseAtRetryWithoutTransfer
    CloseAtRetryDuringTransfer
    ProgressCloseAtReplace
    ProgressCloseAtCopyError
    StallThenClose)
  add_test(NAME test_program_e2e_${row}
    COMMAND ${HARBEX_OWN_DISPLAY} 1280x1024x24 $<TARGET_FILE:test_program_e2e>
      --gtest_filter=Rows/ProgramE2E.EndsCleanly/${row})
  set_tests_properties(test_program_e2e_${row} PROPERTIES
    ENVIRONMENT "${HARBEX_TEST_ENV};NO_AT_BRIDGE=1;GSETTINGS_BACKEND=memory;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0")
  harbex_scaled_timeout(test_program_e2e_${row} SECONDS 240)
endforeach()
