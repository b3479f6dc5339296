# The PCs: their records in memory, their live connections (queue and
# cells), the pending acknowledgements, what a PC is shown of the
# presentation, the commands sent to them and Wake-on-LAN.
target_sources(lab_hub PRIVATE pcs/commands.cpp pcs/device_records.cpp pcs/rules_again.cpp
                               pcs/wake.cpp core/presenting_state.cpp)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE pcs/commands_test.cpp pcs/device_records_test.cpp
                                       pcs/wake_test.cpp)
endif()
