# The strict JSON parser and the typed codec every protocol uses.
list(APPEND LAB_PROTOCOL_SOURCES json_scanner.cpp json_reader.cpp json_document.cpp json_writer.cpp json_codec.cpp)
list(APPEND LAB_PROTOCOL_TESTS json_test.cpp json_codec_test.cpp)
