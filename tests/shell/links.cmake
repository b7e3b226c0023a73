# The connection tests run the shell against the stand-in core and the runner's own channel
# handlers, inside network namespaces.
add_dependencies(${target} xray_core)
# The tray and exit run against the runner's own shell-channel handler, tray and window.
target_link_libraries(${target} PRIVATE mirvo_runner)
