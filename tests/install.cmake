# The program installed into a temporary prefix and started from there under
# Xvfb and openbox; the package cpack makes; and the validators of the
# desktop entry and the AppStream metadata.
add_executable(test_install test_install.cpp support/OutsideDisplay.cpp support/ProgramProcess.cpp)
target_link_libraries(test_install PRIVATE harbex_test_main harbex_test_support harbex_gui_test_support
  X11::X11 X11::Xtst)
target_compile_definitions(test_install PRIVATE HARBEX_BINARY_DIR="${CMAKE_BINARY_DIR}"
  HARBEX_VERSION="${PROJECT_VERSION}")
add_dependencies(test_install harbex)
foreach(name LaysOutTheProgramAsLinuxProgramsAre InstalledProgramShowsItsIconAndPages
    BinaryAwayFromItsResourcesSaysSoAndEnds DebianPackageInstallsAndRemoves)
  add_test(NAME test_install_${name}
    COMMAND ${HARBEX_OWN_DISPLAY} 1280x1024x24 $<TARGET_FILE:test_install> --gtest_filter=Install.${name})
  set_tests_properties(test_install_${name} PROPERTIES
    ENVIRONMENT "${HARBEX_TEST_ENV};NO_AT_BRIDGE=1;GSETTINGS_BACKEND=memory;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/support/lsan-gui.supp:print_suppressions=0")
  harbex_scaled_timeout(test_install_${name} SECONDS 180)
endforeach()

find_program(HARBEX_DESKTOP_FILE_VALIDATE desktop-file-validate REQUIRED)
find_program(HARBEX_APPSTREAMCLI appstreamcli REQUIRED)
add_test(NAME test_desktop_entry_validates
  COMMAND ${HARBEX_DESKTOP_FILE_VALIDATE} ${CMAKE_SOURCE_DIR}/desktop/org.harbex.Harbex.desktop)
add_test(NAME test_metainfo_validates
  COMMAND ${HARBEX_APPSTREAMCLI} validate --no-net --explain ${CMAKE_BINARY_DIR}/org.harbex.Harbex.metainfo.xml)
# desktop-file-validate says what it finds and still ends with 0 for hints.
set_tests_properties(test_desktop_entry_validates PROPERTIES FAIL_REGULAR_EXPRESSION "error:|warning:")
