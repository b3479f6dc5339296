# Pairing: the "/pair" sessions, admitting PCs, the admins' pairing
# requests, and the device-record helpers and SQL they stand on.
target_sources(lab_hub PRIVATE pairing/admit_pc.cpp agent_port/pairing_session.cpp console/pairing_requests.cpp
                               store/admission.cpp)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE console/pairing_requests_test.cpp agent_port/pairing_session_test.cpp agent_port/agent_pairing_test.cpp)
endif()
