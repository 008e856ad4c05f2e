# Device description: folder paths, time zone, model tables and capabilities.
harbex_add_test(test_itdb_paths SOURCES test_itdb_paths.cpp LIBS ipoddb TIMEOUT 60)
harbex_add_test(test_itdb_tzinfo SOURCES test_itdb_tzinfo.cpp LIBS ipoddb TIMEOUT 60)
# The device tests register a disk-mode iPod with the finder's registry.
harbex_add_test(test_itdb_device SOURCES test_itdb_device.cpp
  LIBS ipoddb harbex_device harbex_platform harbex_wx TIMEOUT 60)
