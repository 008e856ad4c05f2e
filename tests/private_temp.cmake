# Temporary names and whole-file writes of the platform layer.
harbex_add_test(test_private_temp
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_private_temp.cpp
  LIBS harbex_io
  TIMEOUT 30)
