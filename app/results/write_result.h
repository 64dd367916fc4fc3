// WriteResult: after every finished operation, result.txt in the Workspace
// folder ("Pass", "Pass, up-to-date." or "Fail,<code>", no line end) and one
// record of the templated result file (CResultFile, the file rewritten).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "results/result_file.h"

namespace tarnwick {

// The plain result file in the Workspace.
inline constexpr char kResultTextFileName[] = "result.txt";

// FindFile (name, folder): the first existing candidate, else the name.
using FileFinder = std::function<std::string(std::string_view name, std::string_view folder)>;

// The device facts of the last scan that go into the record.
struct ResultDevice {
    uint16_t VID = 0;
    uint16_t PID = 0;
    uint16_t BCD = 0;
    uint32_t SUB = 0;  // the record takes the low 16 bits
    std::string Manufacturer;
    std::string Serial;  // the third (serial) string descriptor
};

// The text of result.txt for a code.
std::string ResultText(int32_t code);

// Does nothing unless output_result. result.txt is written whole to a
// temporary file in the Workspace and renamed over the old one; when that
// fails it is written in place (a link there to the regular file it leads
// to, see OpenThroughLink), then where find_file points; when every
// attempt fails, the old result.txt is removed (or emptied) and the failure
// goes to the debug log, so no earlier result is left standing. Then the
// record (code, code_text, device) is written to the templated file, which
// is deleted first.
void WriteResult(bool output_result, int32_t code, const std::string& code_text, const ResultDevice& device,
                 const std::filesystem::path& workspace, const FileFinder& find_file,
                 CResultFile& result_file);

}  // namespace tarnwick
