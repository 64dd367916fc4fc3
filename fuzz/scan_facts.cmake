# The scan's readers of camera answers and the query commands on a dialog
# with no window; the tool's camera library is the in-program module of
# camera_module_link.cpp whose camera answers from the fuzz input.
zelm_add_fuzzer(scan_facts
  SOURCES scan_facts_fuzz.cpp camera_module_link.cpp camera_script_link.cpp
          ${PROJECT_SOURCE_DIR}/platform/camera/camera_sessions.cpp
          ${PROJECT_SOURCE_DIR}/platform/camera/camera_entries.cpp
          ${PROJECT_SOURCE_DIR}/platform/camera/named_commands.cpp
  LIBS tarnwick_dialog zelm_platform_camera PkgConfig::LIBUSB Threads::Threads)
target_include_directories(fuzz_scan_facts PRIVATE ${PROJECT_SOURCE_DIR}/app/dialog)
