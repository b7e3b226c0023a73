target_link_libraries(${target} PRIVATE mirvo_runner)
# The single-instance test starts the program itself as the second instance. (Not for the include
# check, which runs nothing: there the program would have every unit of the app checked first.)
if(NOT MIRVO_SYNTAX_ONLY)
  add_dependencies(${target} mirvo_vpn)
endif()
if(TARGET xray_core)
  add_dependencies(${target} xray_core)
endif()
# The network helper's tests start it through a small caller that plays the window (choosing who
# makes the channel and who runs the helper), and give it a library that records being loaded;
# both in <build>/bin/helper_tests (tests/support/build_paths.h).
add_executable(corehelper_helper_caller ${CMAKE_SOURCE_DIR}/tests/doubles/helper_caller/helper_caller.cpp)
target_link_libraries(corehelper_helper_caller PRIVATE mirvo_corehelper_wire)
set_target_properties(corehelper_helper_caller PROPERTIES AUTOMOC OFF OUTPUT_NAME helper_caller
  RUNTIME_OUTPUT_DIRECTORY ${MIRVO_BIN_DIR}/helper_tests)
add_library(corehelper_load_recorder SHARED ${CMAKE_SOURCE_DIR}/tests/doubles/helper_caller/load_recorder.c)
set_target_properties(corehelper_load_recorder PROPERTIES OUTPUT_NAME load_recorder
  LIBRARY_OUTPUT_DIRECTORY ${MIRVO_BIN_DIR}/helper_tests)
target_link_libraries(corehelper_load_recorder PRIVATE dl)
add_dependencies(${target} corehelper_helper_caller corehelper_load_recorder mirvo_core_helper xray_core)
# Routes with the helper's mark, as a helper that died (of the test's account or another) left them.
target_link_libraries(${target} PRIVATE mirvo_corehelper_routes)
