# The PCs' front door: the route table, admission, the PC sessions with
# their writer, renewal and message handling, the thumbnail path and the
# downloads.
target_sources(
  lab_hub
  PRIVATE agent/admission.cpp
          agent/agent_messages.cpp
          agent/agent_session.cpp
          agent/agent_writer.cpp
          agent/downloads.cpp
          agent/pc_connection.cpp
          agent/renewal.cpp
          agent/rules_triggers.cpp
          agent/thumbnails.cpp)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE agent/agent_route_test.cpp agent/agent_session_test.cpp agent/downloads_test.cpp
                                       agent/rules_triggers_test.cpp agent/thumbnails_test.cpp)
endif()
