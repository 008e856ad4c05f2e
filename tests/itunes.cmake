# iTunes transfer: the library stand-in behind the bridge, and whole
# transfers to iTunes over the recording and library stand-ins.
harbex_add_test(test_itunes_library SOURCES test_itunes_library.cpp
  LIBS harbex_transfer harbex_ui harbex_library harbex_itunes harbex_platform TIMEOUT 180)
# Window-toolkit tests keep some of the toolkit's memory for the process's life
# (the same settings as the transfer tests; this fragment is read first).
set(HARBEX_ITUNES_GUI_ENV
  "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0"
  "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:fast_unwind_on_malloc=0"
  "NO_AT_BRIDGE=1")
harbex_add_test(test_itunes_transfer SOURCES test_itunes_transfer.cpp transfer_test_util.cpp support/FlushProbe.cpp
  LIBS harbex_test_seams harbex_transfer harbex_ui harbex_library harbex_itunes harbex_platform XVFB TIMEOUT 180
  ENV ${HARBEX_ITUNES_GUI_ENV})
