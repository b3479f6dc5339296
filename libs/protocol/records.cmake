# View records and their requests and events.
list(APPEND LAB_PROTOCOL_SOURCES records.cpp)
