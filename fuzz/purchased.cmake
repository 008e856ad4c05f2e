# Store-download reader over download lists and asset orders. Seeds: the
# download lists of the reader's tests, alone and with their asset order.
harbex_add_fuzzer(fuzz_purchased
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_purchased.cpp
  LIBS harbex_library harbex_ui harbex_transfer harbex_device
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/extras_fixtures.py seeds)
