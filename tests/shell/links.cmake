# The tray and exit run against the runner's own shell-channel handler, tray and window.
target_link_libraries(${target} PRIVATE mirvo_runner)
