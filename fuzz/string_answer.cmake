zelm_add_fuzzer(string_answer
  SOURCES string_answer_fuzz.cpp ${PROJECT_SOURCE_DIR}/app/dialog/flows/strings_cfu/answer_text.cpp
  LIBS zelm_foundation)
target_include_directories(fuzz_string_answer PRIVATE ${PROJECT_SOURCE_DIR}/app/dialog)
