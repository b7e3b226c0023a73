# The connection tests run the shell against the stand-in core and the runner's own channel
# handlers, inside network namespaces; the ping and automatic-mode tests against its scriptable
# double.
add_dependencies(${target} xray_core xray_double)
# Start-up runs against a core whose calls wait until the test lets them go.
add_dependencies(${target} held_core_double)
# The tray and exit run against the runner's own shell-channel handler, tray and window.
target_link_libraries(${target} PRIVATE mirvo_runner)
# The settings tests are large units of their own: outside the batches, which they would reshuffle.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/shell/settings_pages_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/shell/settings_tab_screens_test.cpp PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
