zelm_add_fuzzer(command_line
  SOURCES command_line_fuzz.cpp ${PROJECT_SOURCE_DIR}/app/dialog/start/command_line.cpp
          ${PROJECT_SOURCE_DIR}/app/dialog/device/find_device_text.cpp
  LIBS zelm_app_config zelm_foundation)
target_include_directories(fuzz_command_line PRIVATE ${PROJECT_SOURCE_DIR}/app/dialog)
