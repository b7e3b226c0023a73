target_link_libraries(${target} PRIVATE mirvo_runner)
