# The session protocol between the agent and the student app: pipe frames,
# thumbnails' checks and the JSON messages both ways. Included by
# CMakeLists.txt, which adds these lists to the library.
set(lab_protocol_session_sources session_frame.cpp session_message.cpp)
set(lab_protocol_session_tests session_frame_test.cpp session_message_test.cpp)
