# iOS device connection and AFC file service, run against the simulated
# device in tests/peers (real libimobiledevice, no hardware).
add_library(harbex_simulated_device STATIC ${CMAKE_CURRENT_SOURCE_DIR}/peers/SimulatedDevice.cpp)
target_include_directories(harbex_simulated_device PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/peers)
target_link_libraries(harbex_simulated_device PUBLIC harbex_test_support PkgConfig::IMOBILEDEVICE)

harbex_add_test(test_cidevice SOURCES test_cidevice.cpp
  LIBS harbex_device harbex_simulated_device TIMEOUT 60)
harbex_add_test(test_cifuse SOURCES test_cifuse.cpp
  LIBS harbex_device harbex_simulated_device TIMEOUT 120)
harbex_add_test(test_simulator_tools SOURCES test_simulator_tools.cpp
  LIBS harbex_simulated_device PkgConfig::IMOBILEDEVICE TIMEOUT 60)
harbex_add_test(test_amdconnection SOURCES test_amdconnection.cpp
  LIBS harbex_device harbex_simulated_device TIMEOUT 120)
harbex_add_test(test_plistxml SOURCES test_plistxml.cpp
  LIBS harbex_device TIMEOUT 60)
harbex_add_test(test_amdebook SOURCES test_amdebook.cpp
  LIBS harbex_device harbex_simulated_device TIMEOUT 120)
harbex_add_test(test_device_deadline SOURCES test_device_deadline.cpp support/FuseDisk.cpp
  LIBS harbex_device harbex_simulated_device TIMEOUT 120)
target_compile_definitions(test_device_deadline PRIVATE HARBEX_FAILING_DISK="$<TARGET_FILE:harbex_failing_disk>")
add_dependencies(test_device_deadline harbex_failing_disk)
