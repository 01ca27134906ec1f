# Port discovery: the final pass, extra ports and name order on every platform; the sysfs
# walk on fake trees and the busy test on pseudo-terminals on Linux.
add_executable(discovery_shared_test ${CMAKE_CURRENT_LIST_DIR}/SerialDiscoverySharedTest.cpp)
target_link_libraries(discovery_shared_test PRIVATE vandrel_transport GTest::gtest_main)
gtest_discover_tests(discovery_shared_test PROPERTIES LABELS unit)

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(discovery_test ${CMAKE_CURRENT_LIST_DIR}/SerialDiscoveryTest.cpp)
  target_link_libraries(discovery_test PRIVATE vandrel_transport GTest::gtest_main util)
  gtest_discover_tests(discovery_test PROPERTIES LABELS unit)
endif()
