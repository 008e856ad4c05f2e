# Transfer engine: names, the transfer thread, photos, playlist files, and
# the transfer's dialogs and posting calls.
harbex_add_test(test_transfer_names SOURCES test_transfer_names.cpp
  LIBS harbex_transfer harbex_ui harbex_library TIMEOUT 60)
# Window tests: the toolkit's own libraries keep some memory for the life of
# the process.
set(HARBEX_GUI_TEST_ENV
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:fast_unwind_on_malloc=0"
  "NO_AT_BRIDGE=1")
harbex_add_test(test_transfer_run SOURCES test_transfer_run.cpp transfer_test_util.cpp
  LIBS harbex_transfer harbex_ui harbex_library XVFB TIMEOUT 300 ENV ${HARBEX_GUI_TEST_ENV})
harbex_add_test(test_transfer_faults SOURCES test_transfer_faults.cpp transfer_test_util.cpp
  LIBS harbex_transfer harbex_ui harbex_library harbex_stalled_volume XVFB TIMEOUT 300 ENV ${HARBEX_GUI_TEST_ENV})
harbex_add_test(test_transfer_ui SOURCES test_transfer_ui.cpp transfer_test_util.cpp
  LIBS harbex_transfer harbex_ui harbex_library XVFB TIMEOUT 720 ENV ${HARBEX_GUI_TEST_ENV})
harbex_add_test(test_transfer_ios SOURCES test_transfer_ios.cpp transfer_test_util.cpp
  LIBS harbex_transfer harbex_ui harbex_library harbex_device harbex_simulated_device
  XVFB TIMEOUT 300 ENV ${HARBEX_GUI_TEST_ENV})
