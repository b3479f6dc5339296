# Usage counting: the sampler, the report and its attempt, the admins'
# settings.
target_sources(lab_hub PRIVATE usage/report_attempt.cpp usage/usage_report.cpp usage/usage_sampler.cpp
                               usage/usage_settings.cpp)
target_link_libraries(lab_hub PUBLIC lab::platform Boost::url)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE usage/usage_sampler_test.cpp usage/usage_report_test.cpp
                                      usage/report_attempt_test.cpp
                                      ${PROJECT_SOURCE_DIR}/libs/security/trust_test_certs.cpp)
  target_compile_definitions(lab_hub_tests PRIVATE
    LAB_USAGE_REPORT_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/usage/usage_report_golden.json")
endif()
