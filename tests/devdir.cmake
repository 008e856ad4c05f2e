# Device directory tree and read-ahead threads against the simulated device
# (real libimobiledevice). The tree's gathering reports to a real progress
# dialog, hence Xvfb.
harbex_add_test(test_devdir SOURCES test_devdir.cpp
  LIBS harbex_device harbex_simulated_device harbex_gui_test_support XVFB TIMEOUT 240
  ENV "NO_AT_BRIDGE=1" "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0")
harbex_add_test(test_producer SOURCES test_producer.cpp
  LIBS harbex_device harbex_simulated_device TIMEOUT 60)
