# The hub's background watches over its PCs: silence and the class's
# 4 hours, and the probe that tells a switched-off PC from a silent agent.
target_sources(lab_hub PRIVATE watches/lab_watches.cpp)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE watches/lab_watches_test.cpp)
endif()
