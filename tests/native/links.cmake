# The core-binding tests load the stand-in core and builds of its double without one export or
# with half of a group.
mirvo_add_core_double(xray_double_partial XrayDoublePartial OMIT
  CGoForceGC CGoSetTCPMaxInFlight CGoMirvoAutoState CGoSpeedtestPoll)
add_dependencies(${target} xray_core xray_double xray_double_minimal xray_double_partial)
target_link_libraries(${target} PRIVATE dl)
# The tunnel start runs against the runner's own net-probe handler.
target_link_libraries(${target} PRIVATE mirvo_runner)
