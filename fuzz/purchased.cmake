# Store-download reader over download lists and asset orders. Seeds: the
# download lists of the reader's tests, alone and with their asset order,
# behind a few device descriptions.
harbex_add_fuzzer(fuzz_purchased
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_purchased.cpp
  LIBS harbex_library harbex_ui harbex_transfer harbex_device
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/device_descriptions.py seeds purchased ${HARBEX_SHARED_FIXTURES})
