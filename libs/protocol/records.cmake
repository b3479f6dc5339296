# View records and their requests and events.
list(APPEND LAB_PROTOCOL_SOURCES records.cpp)
list(APPEND LAB_PROTOCOL_TESTS records_test.cpp records_wire_test.cpp)
