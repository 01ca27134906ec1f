# Port discovery: the final pass, extra ports and the sysfs walk on fake trees.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_executable(discovery_test ${CMAKE_CURRENT_LIST_DIR}/SerialDiscoveryTest.cpp)
  target_link_libraries(discovery_test PRIVATE vandrel_transport GTest::gtest_main util)
  gtest_discover_tests(discovery_test PROPERTIES LABELS unit)
endif()
