# The PCs' front door: the route table, admission, the PC sessions with
# their writer, renewal and message handling, the thumbnail path and the
# downloads.
target_sources(
  lab_hub
  PRIVATE agent_port/pc_certificate_check.cpp
          agent_port/agent_messages.cpp
          agent_port/agent_session.cpp
          agent_port/agent_writer.cpp
          agent_port/downloads.cpp
          agent_port/pc_connection.cpp
          agent_port/renewal.cpp
          agent_port/rules_triggers.cpp
          agent_port/thumbnails.cpp)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE agent_port/agent_route_test.cpp agent_port/agent_session_test.cpp agent_port/downloads_test.cpp
                                       agent_port/rules_triggers_test.cpp agent_port/thumbnails_test.cpp)
endif()
