# Trust: pairing confirmation, TLS configurations and signed updates.
list(APPEND LAB_SECURITY_SOURCES pairing.cpp tls.cpp update.cpp)
list(APPEND LAB_SECURITY_TESTS pairing_test.cpp tls_test.cpp trust_test_certs.cpp update_test.cpp)
list(APPEND LAB_SECURITY_DEPS PkgConfig::SODIUM lab::protocol)
list(APPEND LAB_SECURITY_TEST_DEPS lab::asio)
