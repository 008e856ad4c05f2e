# Device detection, attach and detach against the simulated device and a
# fake disk-mode system.
harbex_add_test(test_detection
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_detection.cpp
  LIBS harbex_model_test_support harbex_device harbex_library harbex_ui harbex_transfer harbex_simulated_device
       harbex_stalled_volume
  XVFB TIMEOUT 180
  ENV NO_AT_BRIDGE=1 "GSETTINGS_BACKEND=memory"
      "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0")

# The multiplexer started late at the system path, in a private mount
# namespace whose /var/run is an empty memory file system (needs root).
add_test(NAME test_detection_late_system_multiplexer
  COMMAND unshare -m --propagation private sh -c
          "mount -t tmpfs tmpfs /var/run && exec \"$1\" 1280x1024x24 \"$0\" --gtest_filter=Detection.LateMultiplexerAtTheSystemPath"
          $<TARGET_FILE:test_detection> ${HARBEX_OWN_DISPLAY})
set_tests_properties(test_detection_late_system_multiplexer PROPERTIES
  ENVIRONMENT "${HARBEX_TEST_ENV};NO_AT_BRIDGE=1;GSETTINGS_BACKEND=memory;HARBEX_PRIVATE_VAR_RUN=1;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0")
harbex_scaled_timeout(test_detection_late_system_multiplexer SECONDS 120)

harbex_add_test(test_device_list SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_device_list.cpp
  LIBS harbex_device harbex_library TIMEOUT 60)
