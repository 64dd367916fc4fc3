# Loading and checking a 16 MiB firmware file against zlib's crc32 over the
# same bytes. zlib is a benchmark dependency only.
find_package(ZLIB REQUIRED)
add_executable(dfu_file_bench ${CMAKE_CURRENT_LIST_DIR}/dfu_file_bench.cpp)
target_link_libraries(dfu_file_bench PRIVATE zelm_dfu_internal zelm_platform_system ZLIB::ZLIB)
