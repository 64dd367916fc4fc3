// What the stand-in program (zelm_stand_in) recorded: its working folder and
// argv. Tests pass the stand-in's path with
// target_compile_definitions(... ZELM_STAND_IN="$<TARGET_FILE:zelm_stand_in>").
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace zelm::test {

// The environment variable that names the stand-in's record file.
inline constexpr const char* kStandInRecordVar = "ZELM_STAND_IN_RECORD";
// The file the stand-in writes an answer to, and the answer's text.
inline constexpr const char* kStandInAnswerVar = "ZELM_STAND_IN_ANSWER";
inline constexpr const char* kStandInAnswerTextVar = "ZELM_STAND_IN_ANSWER_TEXT";
// A file whose existence the stand-in waits for before it answers.
inline constexpr const char* kStandInWaitForVar = "ZELM_STAND_IN_WAIT_FOR";

struct StandInRecord {
    std::string cwd;
    std::vector<std::string> argv;
};

// nullopt when the stand-in wrote no record there.
inline std::optional<StandInRecord> read_stand_in_record(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\0') {
            fields.push_back(bytes.substr(start, i - start));
            start = i + 1;
        }
    }
    if (fields.empty()) return std::nullopt;
    StandInRecord r;
    r.cwd = fields.front();
    r.argv.assign(fields.begin() + 1, fields.end());
    return r;
}

}  // namespace zelm::test
