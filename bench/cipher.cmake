# AES-192-CBC through CRijndael against OpenSSL (default and without AES-NI).
# OpenSSL is a benchmark dependency only.
find_package(OpenSSL REQUIRED)
add_executable(cipher_bench ${CMAKE_CURRENT_LIST_DIR}/cipher_bench.cpp)
target_link_libraries(cipher_bench PRIVATE zelm_foundation zelm_platform_system OpenSSL::Crypto)
