# The corelib tests load the built libraries with dlopen and reuse the library's process and
# translation helpers directly.
target_link_libraries(${target} PRIVATE dl mirvo_corelib_objects)
add_dependencies(${target} xray_core xray_double xray_double_minimal)
