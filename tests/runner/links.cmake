target_link_libraries(${target} PRIVATE mirvo_runner)
# The single-instance test starts the program itself as the second instance. (Not for the include
# check, which runs nothing: there the program would have every unit of the app checked first.)
if(NOT MIRVO_SYNTAX_ONLY)
  add_dependencies(${target} mirvo_vpn)
endif()
if(TARGET xray_core)
  add_dependencies(${target} xray_core)
endif()
