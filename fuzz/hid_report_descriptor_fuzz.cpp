// Report descriptors as a device may send them: the parser must refuse or
// parse, never read past the input, and keep its lengths consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "hid/hid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto info = zelm::hid::parse_report_descriptor({data, size});
    if (!info) return 0;
    size_t values = 0;
    for (auto type :
         {zelm::hid::ReportType::input, zelm::hid::ReportType::output, zelm::hid::ReportType::feature})
        values += info->find_value_caps(type, 0, 0).size();
    if (values != info->value_caps.size()) std::abort();
    for (const auto& v : info->value_caps) {
        const uint16_t length =
            v.report_type == zelm::hid::ReportType::input    ? info->caps.input_report_byte_length
            : v.report_type == zelm::hid::ReportType::output ? info->caps.output_report_byte_length
                                                             : info->caps.feature_report_byte_length;
        if (length < 2 || length > 16385) std::abort();  // a value field makes the report at least one byte
    }
    return 0;
}
