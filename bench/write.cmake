# Write time and peak memory of the music-database writer.
add_executable(bench_itdb_write ${CMAKE_CURRENT_SOURCE_DIR}/bench_itdb_write.cpp)
target_link_libraries(bench_itdb_write PRIVATE ipoddb benchmark::benchmark)
