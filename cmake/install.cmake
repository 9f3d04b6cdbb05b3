# What `cmake --install` puts on a host (--prefix and DESTDIR honoured): the
# ten programs in the homes their code derives, the layer's tools, and the
# unit that starts the automatic services at boot and stops every service at
# the system's end.
#   <prefix>/bin/                      zmsc, zmreg, zmevent
#   <homes>/agent/                     ksagent, ksagupdater, KsAgentManager
#   <homes>/gateway/                   ksgateway, ksgwupdater, KsGatewayManager
#   <homes>/tidewell/                  tdwlagent, tdwlupdater
#   <homes>/tidewell/products/C1/      tdwlrmr, and the layer's programs it runs
#                                      (zmipconfig, zmqwinsta, zmmsg: looked
#                                      for beside the running program)
#   <homes>/tidewell/products/C6/      tvnserver, fernclient
#   <unitdir>/zmplatform.service
# <homes> is <prefix>/lib/zemra unless ZM_INSTALL_HOMES says otherwise. A
# service's home is the folder of its executable (-install records it), the
# gateway home is the sibling "gateway" of the agent home (the agent and the
# agent updater write into it), and the robot runs in products/C1 of the
# sister home with the remote-control package beside it in C6.
#
# Only programs are installed. What the programs write into their homes
# (remote.cfg, gateway.ini, state, logs, the spool, products' manifests) and
# the platform root (registry, services, event logs) are never installed, so
# an install over an older one keeps them and replaces the programs.
include(GNUInstallDirs)

set(ZM_INSTALL_HOMES "lib/zemra" CACHE STRING "Folder of the programs' homes (relative: below the prefix)")
set(ZM_INSTALL_UNITDIR "lib/systemd/system"
    CACHE STRING "Folder of the systemd unit (relative: below the prefix)")

# Folders the install makes are writable by their owner alone, whatever the
# umask of whoever installs.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                                GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(zm_sister ${ZM_INSTALL_HOMES}/tidewell)
install(TARGETS zmsc zmreg zmevent RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ksagent ksagupdater KsAgentManager RUNTIME DESTINATION ${ZM_INSTALL_HOMES}/agent)
install(TARGETS ksgateway ksgwupdater KsGatewayManager RUNTIME DESTINATION ${ZM_INSTALL_HOMES}/gateway)
install(TARGETS tdwlagent tdwlupdater RUNTIME DESTINATION ${zm_sister})
install(TARGETS tdwlrmr zmipconfig zmqwinsta zmmsg RUNTIME DESTINATION ${zm_sister}/products/C1)
install(TARGETS tvnserver fernclient RUNTIME DESTINATION ${zm_sister}/products/C6)

# The unit names zmsc by its installed path, which only the install knows
# (cmake --install --prefix): it is written then, into a staging file of its
# own so that installs side by side do not meet.
install(CODE "
  set(zm_bindir \"${CMAKE_INSTALL_BINDIR}\")
  set(zm_unitdir \"${ZM_INSTALL_UNITDIR}\")
  foreach(v zm_bindir zm_unitdir)
    if(NOT IS_ABSOLUTE \"\${\${v}}\")
      set(\${v} \"\${CMAKE_INSTALL_PREFIX}/\${\${v}}\")
    endif()
  endforeach()
  set(ZMSC \"\${zm_bindir}/zmsc\")
  file(READ \"${CMAKE_SOURCE_DIR}/platform/systemd/zmplatform.service.in\" zm_unit)
  string(RANDOM LENGTH 16 zm_tag)
  set(zm_staged \"${CMAKE_BINARY_DIR}/zmplatform.service.\${zm_tag}\")
  file(CONFIGURE OUTPUT \"\${zm_staged}\" CONTENT \"\${zm_unit}\" @ONLY)
  file(INSTALL DESTINATION \"\${zm_unitdir}\" TYPE FILE RENAME zmplatform.service
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ FILES \"\${zm_staged}\")
  file(REMOVE \"\${zm_staged}\")
")
