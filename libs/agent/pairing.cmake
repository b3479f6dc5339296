# Pairing: the lab credentials, the remembered hub and the exchange on
# "/pair".
list(APPEND LAB_AGENT_SOURCES credentials.cpp pairing.cpp)
list(APPEND LAB_AGENT_TESTS credentials_test.cpp)
