// Whether a firmware file may go to the attached device: its suffix ids
// against the device's, directly, through the built-in bypass pairs or
// through the application's white list.
#pragma once

#include <array>
#include <cstdint>

#include "file/dfu_file.h"
#include "prepare/white_list.h"
#include "zelm_dfu.h"

// One built-in pair: the ids a device reports and the ids of a file that
// may go to it (vendor, product, release; the fourth word is not read).
struct BypassRow {
    uint16_t device[4];
    uint16_t file[4];
};
extern const std::array<BypassRow, 10> kBypassTable;

// The device's ids as match filters (-1 = any).
struct IdFilters {
    int32_t vendor = -1;
    int32_t product = -1;
    int32_t release = -1;
};

// Matches the file's vendor, then its product, against the filters; each
// one passes when the filter equals the file's id, when the filter is "any",
// when the file's id is 0xFFFF (a file for any device), or through a bypass
// row or a white-list pair of that column. A direct match (not 0xFFFF)
// makes the file's id the filter. After a bypass the release column is
// looked up for the log only. Logs each decision; false when vendor or
// product does not match.
bool dfu_match_file_ids(IdFilters& filters, const DfuFile& file, const WhiteList& white_list,
                        DFU_LogCallback log);
