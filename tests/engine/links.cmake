# The host tests load the screens that the app library carries as resources, yet call none of its
# functions; a linker that drops unused libraries (the default without sanitizers) would leave it
# out of a file-by-file build, and its resources would never be registered.
target_link_options(${target} PRIVATE "LINKER:--no-as-needed")
