# The tool's unattended download of a 4 MiB image into a simulated camera
# against the library's DFU_Download of the same file into the same camera;
# the tool's peak memory; the UI thread's longest stall during a dialog
# download with the Qt view offscreen. Needs the simulator of the tests.
find_program(ZELM_BENCH_UMOCKDEV_WRAPPER umockdev-wrapper REQUIRED)
add_executable(tool_download ${CMAKE_CURRENT_LIST_DIR}/tool_download_bench.cpp)
target_link_libraries(tool_download PRIVATE tarnwick_dialog zelm_platform_ui_qt zelm_sim zelm_test_firmware)
target_compile_definitions(tool_download PRIVATE UMOCKDEV_WRAPPER="${ZELM_BENCH_UMOCKDEV_WRAPPER}")
# The camera library is found by name through the run path.
set_target_properties(tool_download PROPERTIES BUILD_RPATH "$<TARGET_FILE_DIR:quorvane_camera>")
add_dependencies(tool_download quorvane_camera)
