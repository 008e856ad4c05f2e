# The program's start-up, exec to main window mapped, with a 50,000-track
# iTunes library and without one (run under xvfb-run).
find_package(X11 REQUIRED)
add_executable(bench_startup ${CMAKE_CURRENT_SOURCE_DIR}/bench_startup.cpp)
target_link_libraries(bench_startup PRIVATE X11::X11 PkgConfig::GLIB benchmark::benchmark)
target_compile_definitions(bench_startup PRIVATE
  HARBEX_BENCH_PROGRAM="$<TARGET_FILE:harbex>"
  HARBEX_BENCH_PYTHON="${Python3_EXECUTABLE}"
  HARBEX_BENCH_BUILDER="${CMAKE_SOURCE_DIR}/tests/fixtures/itunes_xml_builder.py")
add_dependencies(bench_startup harbex)
