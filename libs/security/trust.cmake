# Trust: pairing confirmation, TLS configurations and signed updates.
list(APPEND LAB_SECURITY_SOURCES pairing.cpp)
list(APPEND LAB_SECURITY_TESTS pairing_test.cpp)
list(APPEND LAB_SECURITY_DEPS PkgConfig::SODIUM)
