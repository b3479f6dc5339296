# Accounts, PINs, login sessions and the wrong-PIN lockout.
target_sources(lab_hub PRIVATE
  accounts/account_requests.cpp
  accounts/credentials.cpp
  accounts/login_sessions.cpp
  accounts/pin_check_limit.cpp
  accounts/pin_checks.cpp
  accounts/pin_hash.cpp
  accounts/users_view.cpp
  accounts/wrong_pins.cpp)
target_link_libraries(lab_hub PRIVATE PkgConfig::ARGON2)
if(BUILD_TESTING)
  target_sources(lab_hub_tests PRIVATE
    accounts/account_requests_test.cpp
    accounts/credentials_test.cpp
    accounts/login_sessions_test.cpp
    accounts/pin_check_limit_test.cpp
    accounts/pin_hash_test.cpp
    accounts/wrong_pins_test.cpp)
  target_link_libraries(lab_hub_tests PRIVATE PkgConfig::ARGON2 PkgConfig::SODIUM)
endif()
