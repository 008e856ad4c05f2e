# Disk-mode iPod finder: sysfs scan, registry, descriptions, GetExtSysInfo.
harbex_add_test(test_finder
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/test_finder.cpp
  LIBS harbex_device harbex_platform harbex_wx
  TIMEOUT 60)
