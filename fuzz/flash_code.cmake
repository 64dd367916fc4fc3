# DFU_Internal_ReadFlashCode with the camera library as an in-program module
# (camera_module_link.cpp) whose camera answers from the fuzz input
# (camera_script_link.cpp).
zelm_add_fuzzer(flash_code
  SOURCES flash_code_fuzz.cpp camera_module_link.cpp camera_script_link.cpp
          ${PROJECT_SOURCE_DIR}/platform/camera/camera_sessions.cpp
          ${PROJECT_SOURCE_DIR}/platform/camera/camera_entries.cpp
          ${PROJECT_SOURCE_DIR}/platform/camera/named_commands.cpp
  LIBS zelm_dfu_internal zelm_platform_camera PkgConfig::LIBUSB Threads::Threads)
