# Property-list reader and SysInfoExtended. Seeds: the built lists (good and
# damaged) plus real device files that are not property lists.
set(plist_real_seeds
  ${HARBEX_SHARED_FIXTURES}/real/device-v73/iPod_Control/iTunes/iTunesPrefs
  ${HARBEX_SHARED_FIXTURES}/real/device-v73/iPod_Control/Device/Preferences)
# Each reader from memory, and from a file (the _file targets).
foreach(name fuzz_itdb_plist fuzz_itdb_plist_file fuzz_sysinfo_extended fuzz_sysinfo_extended_file)
  string(REGEX REPLACE "_file$" "" source ${name})
  harbex_add_fuzzer(${name}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source}.c
    LIBS ipoddb
    SEEDS ${plist_real_seeds}
    SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/plist_builder.py)
endforeach()
target_compile_definitions(fuzz_itdb_plist_file PRIVATE FUZZ_PLIST_FROM_FILE)
target_compile_definitions(fuzz_sysinfo_extended_file PRIVATE FUZZ_SYSINFO_FROM_FILE)
