# The PCs' front door: the route table, admission, the connection entry
# point and the downloads.
target_sources(lab_hub PRIVATE agent/admission.cpp agent/agent_session.cpp agent/downloads.cpp)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE agent/agent_route_test.cpp agent/downloads_test.cpp)
endif()
