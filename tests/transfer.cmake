# Transfer engine: names, the transfer thread, photos, playlist files, and
# the transfer's dialogs and posting calls.
harbex_add_test(test_transfer_names SOURCES test_transfer_names.cpp
  LIBS harbex_transfer harbex_ui harbex_library TIMEOUT 60)
