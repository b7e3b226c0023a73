# The corelib tests load the built libraries with dlopen and reuse the library's process and
# translation helpers directly.
target_link_libraries(${target} PRIVATE dl mirvo_corelib_objects)
add_dependencies(${target} xray_core xray_double xray_double_minimal)

# The helper the tunnel tests start inside their network namespaces: small, so that starting it
# costs milliseconds rather than the test program's own start-up.
add_executable(corelib_netns_agent ${CMAKE_SOURCE_DIR}/corelib/test_agent/netns_agent.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/corelib/core_lib_harness.cpp ${CMAKE_SOURCE_DIR}/corelib/envelope.cpp)
target_include_directories(corelib_netns_agent PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/corelib ${CMAKE_SOURCE_DIR}/corelib)
target_link_libraries(corelib_netns_agent PRIVATE dl mirvo_base nlohmann_json::nlohmann_json)
set_target_properties(corelib_netns_agent PROPERTIES AUTOMOC OFF RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(${target} corelib_netns_agent)
target_compile_definitions(${target} PRIVATE MIRVO_V2RAY_PROGRAM="${MIRVO_V2RAY_PROGRAM}")
# The build's folders only on the two units that name them (both outside the batches), so that the
# others are the same in a clone in another folder (tests/support/build_paths.h).
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/corelib/core_lib_harness.cpp
  APPEND PROPERTY COMPILE_DEFINITIONS MIRVO_BIN_DIR="${MIRVO_BIN_DIR}")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/corelib/netns_agent_client.cpp
  APPEND PROPERTY COMPILE_DEFINITIONS MIRVO_CORELIB_NETNS_AGENT="$<TARGET_FILE:corelib_netns_agent>")
