# The tests run the test build of the privileged step (its tools in a folder beside it) and the
# runner's handler that starts it.
add_dependencies(${target} mirvo_update_install_test_layout)
target_link_libraries(${target} PRIVATE mirvo_runner)
