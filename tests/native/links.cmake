# The core-binding tests load the stand-in core and builds of its double without one export or
# with half of a group.
mirvo_add_core_double(xray_double_partial XrayDoublePartial OMIT
  CGoForceGC CGoSetTCPMaxInFlight CGoMirvoAutoState CGoSpeedtestPoll)
add_dependencies(${target} xray_core xray_double xray_double_minimal xray_double_partial)
target_link_libraries(${target} PRIVATE dl)
# The tunnel start runs against the runner's own net-probe handler.
target_link_libraries(${target} PRIVATE mirvo_runner)
# The tunnel's namespace test shares the core library tests' namespace helpers and their agent
# (echo services, datagram probes). Those helpers bring their own JSON alias and file readers, so
# they and the test that includes them stay out of the unity batches.
set(MIRVO_NETNS_HELPERS ${CMAKE_SOURCE_DIR}/tests/corelib/netns_agent_client.cpp ${CMAKE_SOURCE_DIR}/tests/corelib/core_lib_harness.cpp)
target_sources(${target} PRIVATE ${MIRVO_NETNS_HELPERS})
set_source_files_properties(${MIRVO_NETNS_HELPERS} ${CMAKE_CURRENT_SOURCE_DIR}/native/tunnel_start_netns_test.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/corelib)
target_link_libraries(${target} PRIVATE mirvo_corelib_objects)
add_dependencies(${target} corelib_netns_agent)
# The capture judgement's namespace test asks a network helper too, started as the window starts it
# (tests/runner/helper_start.h).
add_dependencies(${target} corehelper_helper_caller mirvo_core_helper)
