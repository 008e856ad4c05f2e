# Device volumes that stop answering: a FUSE file system of the tests holds
# reads of one file (tests/peers/stall_fs.c), under the real kernel.
pkg_check_modules(FUSE3 REQUIRED IMPORTED_TARGET fuse3)
add_executable(stall_fs ${CMAKE_CURRENT_SOURCE_DIR}/peers/stall_fs.c)
target_link_libraries(stall_fs PRIVATE PkgConfig::FUSE3)
add_library(harbex_stalled_volume STATIC ${CMAKE_CURRENT_SOURCE_DIR}/peers/StalledVolume.cpp)
target_include_directories(harbex_stalled_volume PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/peers)
target_link_libraries(harbex_stalled_volume PUBLIC harbex_test_support)
target_compile_definitions(harbex_stalled_volume PRIVATE HARBEX_STALL_FS="$<TARGET_FILE:stall_fs>")
add_dependencies(harbex_stalled_volume stall_fs)

harbex_add_test(test_volume_stall SOURCES test_volume_stall.cpp
  LIBS harbex_io harbex_stalled_volume TIMEOUT 120)
