# The agent protocol: the records the hub keeps (Hardware, DeviceInfo) and
# the messages of "/agent" and "/pair" both ways.
list(APPEND LAB_PROTOCOL_SOURCES hub_message.cpp agent_message.cpp pairing_message.cpp)
list(APPEND LAB_PROTOCOL_TESTS agent_test.cpp hub_message_test.cpp agent_message_test.cpp pairing_message_test.cpp)
