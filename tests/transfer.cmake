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
  LIBS harbex_test_seams harbex_transfer harbex_ui harbex_library harbex_stalled_volume XVFB TIMEOUT 300 ENV ${HARBEX_GUI_TEST_ENV})
harbex_add_test(test_transfer_ui SOURCES test_transfer_ui.cpp transfer_test_util.cpp
  LIBS harbex_transfer harbex_ui harbex_library XVFB TIMEOUT 720 ENV ${HARBEX_GUI_TEST_ENV})
harbex_add_test(test_transfer_ios SOURCES test_transfer_ios.cpp transfer_test_util.cpp support/FlushProbe.cpp
  LIBS harbex_transfer harbex_ui harbex_library harbex_device harbex_simulated_device
  XVFB TIMEOUT 300 ENV ${HARBEX_GUI_TEST_ENV})
# The order of flushes and names of whole runs, through the probe that
# defines the flush, link and rename calls in the test itself.
harbex_add_test(test_durable_transfer SOURCES test_durable_transfer.cpp transfer_test_util.cpp
  support/FlushProbe.cpp LIBS harbex_transfer harbex_ui harbex_library XVFB TIMEOUT 300
  ENV ${HARBEX_GUI_TEST_ENV})
# The disk whose flushes fail, and the writers on it.
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
add_executable(harbex_failing_disk support/failing_disk.c)
target_link_libraries(harbex_failing_disk PRIVATE PkgConfig::FUSE3)
harbex_add_test(test_failing_disk SOURCES test_failing_disk.cpp transfer_test_util.cpp
  support/FuseDisk.cpp
  LIBS harbex_transfer harbex_ui harbex_library ipoddb_internal XVFB TIMEOUT 120 ENV ${HARBEX_GUI_TEST_ENV})
target_compile_definitions(test_failing_disk PRIVATE HARBEX_FAILING_DISK="$<TARGET_FILE:harbex_failing_disk>")
add_dependencies(test_failing_disk harbex_failing_disk)
