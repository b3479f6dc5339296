# The console protocol's requests and events, actions, input events, upload
# frames and the shared validation helpers.
list(APPEND LAB_PROTOCOL_SOURCES validation.cpp upload_frame.cpp actions.cpp console.cpp)
list(APPEND LAB_PROTOCOL_TESTS validation_test.cpp upload_frame_test.cpp actions_test.cpp console_test.cpp
  console_fixtures_test.cpp)
