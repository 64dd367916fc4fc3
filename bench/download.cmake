# DFU_Download of a 4 MiB image into a simulated camera against a bare
# libusb loop sending the same requests. Needs the simulator of the tests
# and their firmware files.
find_program(ZELM_BENCH_UMOCKDEV_WRAPPER umockdev-wrapper REQUIRED)
add_executable(download_bench ${CMAKE_CURRENT_LIST_DIR}/download_bench.cpp)
target_link_libraries(download_bench PRIVATE zelm_dfu zelm_sim zelm_test_firmware PkgConfig::LIBUSB zelm_platform_system)
target_compile_definitions(download_bench PRIVATE UMOCKDEV_WRAPPER="${ZELM_BENCH_UMOCKDEV_WRAPPER}")
