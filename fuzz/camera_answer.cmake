# The entries of the camera access library run against camera_script_link.cpp
# in place of camera_link.cpp: the camera answers from the fuzz input.
zelm_add_fuzzer(camera_answer
  SOURCES camera_answer_fuzz.cpp camera_script_link.cpp
          ${PROJECT_SOURCE_DIR}/platform/camera/camera_sessions.cpp
          ${PROJECT_SOURCE_DIR}/platform/camera/camera_entries.cpp
          ${PROJECT_SOURCE_DIR}/platform/camera/named_commands.cpp
  LIBS zelm_platform_camera PkgConfig::LIBUSB Threads::Threads)
