# File shares: the share record and the shares table, the requests, the
# upload and the time limits.
target_sources(lab_hub PRIVATE shares/shares_table.cpp shares/share_settling.cpp shares/staged_file.cpp
                               shares/upload.cpp shares/share_files.cpp shares/share_deadlines.cpp)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE shares/shares_table_test.cpp shares/upload_test.cpp)
endif()
