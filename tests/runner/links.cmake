target_link_libraries(${target} PRIVATE mirvo_runner)
# The single-instance test starts the program itself as the second instance.
add_dependencies(${target} mirvo_vpn)
