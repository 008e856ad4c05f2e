# Property-list conversion of the device link (File2Xml, Mem2Xml). Seeds:
# the property-list fixtures, good and damaged, and a real device list.
harbex_add_fuzzer(fuzz_plistxml
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_plistxml.cpp
  LIBS harbex_device
  SEEDS ${HARBEX_SHARED_FIXTURES}/real/device-v73/iPod_Control/Device/Preferences
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/plist_builder.py)
