# File shares: the share record and the shares table.
target_sources(lab_hub PRIVATE shares/shares_table.cpp shares/share_settling.cpp)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE shares/shares_table_test.cpp)
endif()
