# The lab PKI: errors, fingerprints, PEM, the lab CA and PC certificates.
list(APPEND LAB_SECURITY_SOURCES security_error.cpp pem.cpp fingerprint.cpp cert_builder.cpp lab_ca.cpp lab_ca_files.cpp
     pc_cert.cpp pc_request.cpp)
list(APPEND LAB_SECURITY_TESTS security_error_test.cpp pem_test.cpp fingerprint_test.cpp lab_ca_test.cpp pc_cert_test.cpp pc_request_test.cpp pki_test_support.cpp)
