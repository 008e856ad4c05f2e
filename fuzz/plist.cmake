# Property-list reader and SysInfoExtended. Seeds: the built lists (good and
# damaged) plus real device files that are not property lists.
set(plist_real_seeds
  ${HARBEX_SHARED_FIXTURES}/real/device-v73/iPod_Control/iTunes/iTunesPrefs
  ${HARBEX_SHARED_FIXTURES}/real/device-v73/iPod_Control/Device/Preferences)
harbex_add_fuzzer(fuzz_itdb_plist
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_itdb_plist.c
  LIBS ipoddb
  SEEDS ${plist_real_seeds}
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/plist_builder.py)
harbex_add_fuzzer(fuzz_sysinfo_extended
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sysinfo_extended.c
  LIBS ipoddb
  SEEDS ${plist_real_seeds}
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/plist_builder.py)
