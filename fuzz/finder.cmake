# Disk-mode iPod finder: description assembly from VPD pages, mount table,
# the sysfs attributes of the disks.
harbex_add_fuzzer(fuzz_finder_vpd
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/finder_vpd.cpp
  LIBS harbex_device harbex_platform harbex_wx
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/finder_seeds.py vpd)
harbex_add_fuzzer(fuzz_finder_mountinfo
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/finder_mountinfo.cpp
  LIBS harbex_platform
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/finder_seeds.py mountinfo)
harbex_add_fuzzer(fuzz_finder_sysfs
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/finder_sysfs.cpp
  LIBS harbex_platform
  SEED_BUILDER ${CMAKE_SOURCE_DIR}/tests/fixtures/finder_seeds.py sysfs)
