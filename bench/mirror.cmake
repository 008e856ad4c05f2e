# Copy throughput of the device link from the simulated device. Needs the
# simulated device of the test tree.
if(TARGET harbex_simulated_device)
  add_executable(bench_mirror ${CMAKE_CURRENT_SOURCE_DIR}/bench_mirror.cpp)
  target_link_libraries(bench_mirror PRIVATE harbex_device harbex_simulated_device benchmark::benchmark)
endif()
