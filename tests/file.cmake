# Reading files from a device.
harbex_add_test(test_itdb_file SOURCES test_itdb_file.cpp LIBS ipoddb_internal harbex_device TIMEOUT 60)
harbex_add_test(test_itdb_bytes SOURCES test_itdb_bytes.cpp LIBS ipoddb_internal TIMEOUT 60)
