# The hub link's transport (Beast stays inside link.cpp) and the PC's key
# and certificate request.
list(APPEND LAB_AGENT_SOURCES link.cpp pc_key.cpp)
list(APPEND LAB_AGENT_TESTS link_test.cpp)
list(APPEND LAB_AGENT_DEPS lab::protocol lab::security)
