# Port discovery: the shared final pass plus one lister per platform.
target_sources(vandrel_transport PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SerialDiscovery.cpp)
if(WIN32)
  target_sources(vandrel_transport PRIVATE ${CMAKE_CURRENT_LIST_DIR}/SerialDiscovery_win32.cpp)
  target_link_libraries(vandrel_transport PRIVATE setupapi advapi32)
elseif(APPLE)
  target_sources(vandrel_transport PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/SerialDiscovery_macos.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SerialDiscovery_posix.cpp)
else()
  target_sources(vandrel_transport PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/SerialDiscovery_linux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/SerialDiscovery_posix.cpp)
endif()
