target_link_libraries(${target} PRIVATE mirvo_runner)
# The single-instance test starts the program itself as the second instance.
add_dependencies(${target} mirvo_vpn)
# The install test installs this build tree (with DESTDIR) and checks what a desktop finds there.
target_compile_definitions(${target} PRIVATE MIRVO_BUILD_ROOT="${CMAKE_BINARY_DIR}")
if(TARGET xray_core)
  add_dependencies(${target} xray_core)
endif()
