# Hub discovery on the LAN: the look-up, the address probe, the pairing
# look-up, the `find` listing and the hub link's LAN search.
list(APPEND LAB_AGENT_SOURCES discovery.cpp hub_finder.cpp)
list(APPEND LAB_AGENT_TESTS discovery_test.cpp hub_finder_test.cpp)
list(APPEND LAB_AGENT_DEPS lab::mdns)
if(BUILD_TESTING)
  list(APPEND LAB_AGENT_TEST_DEPS lab_mdns_testing)
endif()
