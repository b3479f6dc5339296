# Agent protocol records the hub keeps: Hardware and DeviceInfo.
list(APPEND LAB_PROTOCOL_TESTS agent_test.cpp)
