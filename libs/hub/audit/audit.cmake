# The hash-chained audit trail.
target_sources(lab_hub PRIVATE
  audit/audit_filter.cpp
  audit/audit_row.cpp
  audit/audit_trail.cpp
  audit/describe_targets.cpp)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE
    audit/audit_row_test.cpp
    audit/audit_trail_test.cpp
    audit/describe_targets_test.cpp)
endif()
