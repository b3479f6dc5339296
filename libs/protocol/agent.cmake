# The agent protocol: the records the hub keeps (Hardware, DeviceInfo), the
# messages of "/agent" and "/pair" both ways, picture frames and website
# names.
list(APPEND LAB_PROTOCOL_SOURCES hub_message.cpp agent_message.cpp pairing_message.cpp picture_frame.cpp site_names.cpp)
list(APPEND LAB_PROTOCOL_TESTS agent_test.cpp hub_message_test.cpp agent_message_test.cpp pairing_message_test.cpp
     picture_frame_test.cpp site_names_test.cpp)
