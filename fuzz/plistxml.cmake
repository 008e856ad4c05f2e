# Property-list conversion of the device link: Mem2Xml, File2Xml and
# Save2Mem, a target each. Seeds: the property-list fixtures, good and
# damaged, and a real device list.
foreach(job "" _file _save)
  harbex_add_fuzzer(fuzz_plistxml${job}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_plistxml.cpp
    LIBS harbex_device
    SEEDS ${HARBEX_SHARED_FIXTURES}/real/device-v73/iPod_Control/Device/Preferences
    SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/plist_builder.py)
endforeach()
target_compile_definitions(fuzz_plistxml_file PRIVATE FUZZ_PLISTXML_FILE)
target_compile_definitions(fuzz_plistxml_save PRIVATE FUZZ_PLISTXML_SAVE)
# The mirror's rewrite of a device's list as XML, in place.
harbex_add_fuzzer(fuzz_plistxml_rewrite
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_plistxml_rewrite.cpp
  LIBS harbex_device
  SEEDS ${HARBEX_SHARED_FIXTURES}/real/sysinfo-shuffle-2g/iPod_Control/Device/SysInfoExtended
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/plist_builder.py)
