# The device link and the media library model together: a simulated iOS
# device loaded as a device library.
harbex_add_test(test_ios_library SOURCES test_ios_library.cpp
  LIBS harbex_test_seams harbex_model_test_support harbex_library harbex_ui harbex_transfer harbex_device harbex_simulated_device
  XVFB TIMEOUT 120 ENV NO_AT_BRIDGE=1)
