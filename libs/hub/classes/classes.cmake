# Classes and watching: the re-planning of what each PC is asked to send,
# the console's watch, live view, control and input, the class itself and
# presenting the teacher's screen.
target_sources(lab_hub PRIVATE
  classes/class_service.cpp
  classes/presenting.cpp
  classes/watch_plan.cpp
  classes/watching_requests.cpp
  console/class_dispatch.cpp)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE
    classes/class_service_test.cpp
    classes/presenting_test.cpp
    classes/watch_plan_test.cpp
    classes/watching_requests_test.cpp)
endif()
