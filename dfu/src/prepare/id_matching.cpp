/*
 * Decides whether a firmware file's suffix ids may go to the attached device, one id column at a
 * time. match_column checks the vendor word and then the product word in a fixed order: a file id
 * of 0xFFFF, then an equal or "any" filter, then the built-in kBypassTable, then the application's
 * white list. It logs the path taken. Only when a column passes through a bypass does log_release
 * read the release column, and it only logs.
 */
#include "prepare/id_matching.h"

#include "core/log.h"
#include "vendor/maker_ids.h"

constexpr uint16_t M = kMakerVendorId;
// Rows are searched one column at a time against the filter and the file's id. One row can
// therefore pass the vendor and a different row the product. Pairs listed in both directions let
// either id take a file of the other.
const std::array<BypassRow, 10> kBypassTable = {{
    {{M, 0x2BAE, 0, 0}, {M, 0x2BA5, 0, 0}},
    {{M, 0x2BAD, 0, 0}, {M, 0x2A04, 0, 0}},
    {{0x13D3, 0x5287, 0, 0}, {0x13D3, 0x5286, 0, 0}},
    {{0x30C9, 0x0050, 0, 0}, {0x30C9, 0x0057, 0, 0}},
    {{0x30C9, 0x0057, 0, 0}, {0x30C9, 0x0050, 0, 0}},
    {{0x5986, 0x2146, 0, 0}, {0x5986, 0x2152, 0, 0}},
    {{0x30C9, 0x0057, 0, 0}, {0x30C9, 0x0088, 0, 0}},
    {{0x30C9, 0x0088, 0, 0}, {0x30C9, 0x0057, 0, 0}},
    {{0x13D3, 0x5287, 0, 0}, {0x13D3, 0x5291, 0, 0}},
    {{0x13D3, 0x5291, 0, 0}, {0x13D3, 0x5287, 0, 0}},
}};

namespace {

// A file with this id matches any device, and the filter is left as it was.
constexpr uint16_t kAnyFileId = 0xFFFF;

enum class Outcome { Direct, Bypass, None };

struct Column {
    int word;               // 0 vendor, 1 product
    const char* matched;    // direct match
    const char* bypass;     // built-in row
    const char* bypass_ex;  // white-list pair
    const char* mismatch;
};

const Column kVendor{0, " [util] Match vendor ID from file: %04X\r\n",
                     " [util] bypass vid : 0x%X -> 0x%X \r\n", " [util] (EX) bypass vid : 0x%X -> 0x%X \r\n",
                     " [util] vendor ID not match\r\n"};
const Column kProduct{1, " [util] Match product ID from file: %04X\r\n",
                      " [util] bypass pid : 0x%X -> 0x%X \r\n", " [util] (EX) bypass pid : 0x%X -> 0x%X \r\n",
                      " [util] product ID not match \r\n"};

// Example: with filter -1 and file product 0x2BAE the result is Direct and the filter becomes
// 0x2BAE. With filter 0x2BAE and file 0x2BA5 the first row matches, giving Bypass with the filter
// unchanged.
Outcome match_column(const Column& c, int32_t& filter, uint16_t file_id, const WhiteList& wl,
                     DFU_LogCallback log) {
    if (file_id == kAnyFileId) return Outcome::Direct;
    if (filter == file_id || filter < 0) {
        filter = file_id;
        DFU_LOG_AS(log, "DFU_Internal_Perform_Download", c.matched, file_id);
        return Outcome::Direct;
    }
    for (const BypassRow& row : kBypassTable) {
        if (row.device[c.word] == filter && row.file[c.word] == file_id) {
            DFU_LOG_AS(log, "DFU_Internal_Perform_Download", c.bypass, row.device[c.word], row.file[c.word]);
            return Outcome::Bypass;
        }
    }
    if (wl.usable()) {
        const uint32_t word = static_cast<uint32_t>(c.word);
        // The white list is read as flat words, kDeviceIdRecordWords per record. word selects the
        // vendor or product word of each record, and i + word < count keeps every read inside the
        // list.
        for (uint32_t i = 0; i + word < wl.count; i += kDeviceIdRecordWords) {
            if (wl.device[i + word] == filter && wl.file[i + word] == file_id) {
                DFU_LOG_AS(log, "DFU_Internal_Perform_Download", c.bypass_ex, wl.device[i + word],
                           wl.file[i + word]);
                return Outcome::Bypass;
            }
        }
    }
    DFU_LOG_AS(log, "DFU_Internal_Perform_Download", "%s", c.mismatch);
    return Outcome::None;
}

// The release decides nothing: the first row that speaks of it is logged.
void log_release(int32_t release, uint16_t file_release, DFU_LogCallback log) {
    for (const BypassRow& row : kBypassTable) {
        // A row whose release word is 0 ends the search with the skip message, which logs the
        // device's release and the file's.
        if (row.device[2] == 0) {
            DFU_LOG_AS(log, "DFU_Internal_Perform_Download", " [util] skip bcd : 0x%X -> 0x%X \r\n",
                       static_cast<unsigned>(release), file_release);
            return;
        }
        if (row.device[2] == release && row.file[2] == file_release) {
            DFU_LOG_AS(log, "DFU_Internal_Perform_Download", " [util] bypass bcd : 0x%X -> 0x%X \r\n",
                       row.device[2], row.file[2]);
            return;
        }
    }
}

}  // namespace

bool dfu_match_file_ids(IdFilters& filters, const DfuFile& file, const WhiteList& white_list,
                        DFU_LogCallback log) {
    // If the vendor adopts the file's id and the product then fails, filters.vendor keeps the
    // adopted id.
    const Outcome vendor = match_column(kVendor, filters.vendor, file.idVendor, white_list, log);
    if (vendor == Outcome::None) return false;
    const Outcome product = match_column(kProduct, filters.product, file.idProduct, white_list, log);
    if (product == Outcome::None) return false;
    // A release is looked at only for the log, and only when a column passed through a bypass
    // rather than directly.
    if (vendor == Outcome::Bypass || product == Outcome::Bypass)
        log_release(filters.release, file.bcdDevice, log);
    return true;
}
