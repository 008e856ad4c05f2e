# Device detection, attach and detach against the simulated device and a
# fake disk-mode system.
harbex_add_test(test_detection
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_detection.cpp
  LIBS harbex_model_test_support harbex_device harbex_library harbex_ui harbex_transfer harbex_simulated_device
  XVFB TIMEOUT 180
  ENV NO_AT_BRIDGE=1 "GSETTINGS_BACKEND=memory"
      "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0")

harbex_add_test(test_device_list SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_device_list.cpp
  LIBS harbex_device harbex_library TIMEOUT 60)
