// The exported CFU_* functions, CFU_Finalize (which has nothing to end)
// among them.
#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <filesystem>

#include "cfu/cfu_payload.h"
#include "cfu/cfu_state.h"
#include "cfu/cfu_update.h"
#include "core/export_guard.h"
#include "system/utf.h"
#include "zelm_dfu.h"

// Exports the C entry points of the CFU side: CFU_Initialize stores the ids and fills the shared
// CfuState device list, CFU_GetList copies that list out, CFU_Load_Firmware_Info checks a payload
// file, and CFU_Download updates the first listed device. Until CFU_Initialize has found a device,
// CFU_GetList and CFU_Download return CFU_ERROR_NOT_FOUND. These asserts fix the C layout: an
// int32 count, then the uint16 vendor and product id arrays, then 256-wchar_t path slots; with 8
// devices the paths would start at byte 36.
static_assert(offsetof(CFU_Handle, progress_callback) == 1056);
static_assert(sizeof(CFU_Handle) == 1056 + sizeof(CfuProgressCallback));
static_assert(offsetof(CFU_DeviceList, vendor_id) == 4);
static_assert(offsetof(CFU_DeviceList, product_id) == 4 + 2 * CFU_MAX_DEVICES);
static_assert(offsetof(CFU_DeviceList, path) == 4 + 4 * CFU_MAX_DEVICES);
static_assert(sizeof(CFU_DeviceList) == 4 + 4 * CFU_MAX_DEVICES + CFU_MAX_DEVICES * 256 * sizeof(wchar_t));

namespace {

constexpr int kInvalidArgument = CFU_E_INVALIDARG;
constexpr int kUnexpected = CFU_E_UNEXPECTED;
constexpr int kOutOfMemory = CFU_E_OUTOFMEMORY;
constexpr int kFail = CFU_E_FAIL;
// The internal uint32_t codes from RunCfuUpdate and EnumerateCfuDevices are cast straight to int,
// so they must equal the public codes.
static_assert(static_cast<uint32_t>(kOutOfMemory) == kCfuOutOfMemory &&
              static_cast<uint32_t>(kFail) == kCfuFail);
// The number of wchar_t in one path slot, 256 by the size assert above.
constexpr size_t kPathSlot = sizeof(CFU_DeviceList::path[0]) / sizeof(wchar_t);

// Holds the mutex for the whole copy so a concurrent enumeration cannot clear the vector halfway
// through.
int get_list(CFU_DeviceList* list) {
    CfuState* state = GetCfuState();
    std::lock_guard lock(state->mutex);
    if (state->devices.empty()) return CFU_ERROR_NOT_FOUND;
    // The record holds CFU_MAX_DEVICES devices and 255 path characters each.
    const size_t count = std::min<size_t>(state->devices.size(), CFU_MAX_DEVICES);
    for (size_t i = 0; i < count; ++i) {
        const CfuDeviceRecord& device = state->devices[i];
        list->vendor_id[i] = device.vendor_id;
        list->product_id[i] = device.product_id;
        // Zero-filling first and copying at most kPathSlot - 1 characters leaves every slot
        // terminated; a 300-character path keeps its first 255.
        std::fill(std::begin(list->path[i]), std::end(list->path[i]), L'\0');
        const size_t length = std::min(device.path.size(), kPathSlot - 1);
        std::wmemcpy(list->path[i], device.path.data(), length);
    }
    list->count = static_cast<int32_t>(count);
    return 0;
}

int load_firmware_info(const wchar_t* path) {
    std::ifstream payload = OpenCfuFile(zelm::sys::wide_to_utf8(path));
    if (!payload.is_open()) return DFU_ERR_FILE;
    // The size comes from seeking to the end; tellg gives -1 on failure, which the size < 0 test
    // catches, and the stream is rewound before checking.
    payload.seekg(0, std::ios::end);
    const std::streamoff size = payload.tellg();
    payload.seekg(0, std::ios::beg);
    if (size < 0 || !payload) return DFU_ERR_FILE;
    return CheckCfuPayload(payload, static_cast<uint64_t>(size));
}

// Only the path is copied under the lock, which is released before the long update runs.
int download(CFU_Handle* handle, const wchar_t* offer_path, const wchar_t* payload_path,
             uint32_t force_ignore_version, uint32_t force_reset) {
    std::wstring device_path;
    {
        CfuState* state = GetCfuState();
        std::lock_guard lock(state->mutex);
        if (state->devices.empty()) return CFU_ERROR_NOT_FOUND;
        device_path = state->devices.front().path;
    }
    // Only bit 0 of each flag counts, so a force_reset of 2 becomes 0.
    return static_cast<int>(RunCfuUpdate(device_path.c_str(), offer_path, payload_path,
                                         static_cast<uint8_t>(force_ignore_version & 1),
                                         static_cast<uint8_t>(force_reset & 1), handle->progress_callback));
}

}  // namespace

// Every export runs through the one guard: no exception leaves the library.
extern "C" {

int CFU_Initialize(CFU_Handle* /*handle*/, uint16_t vendor_id, uint16_t product_id) {
    return dfu_export_guard(kFail, kOutOfMemory, [&] {
        // The ids go in first because EnumerateCfuDevices reads them from the state.
        SetCfuDeviceIds(vendor_id, product_id);
        GetCfuState();
        return static_cast<int>(EnumerateCfuDevices());
    });
}

int CFU_GetList(CFU_DeviceList* list) {
    if (!list) return kUnexpected;
    // Zeroing the count before the guard means a caller sees 0 on not-found or on any failure.
    list->count = 0;
    return dfu_export_guard(kUnexpected, kOutOfMemory, [&] { return get_list(list); });
}

int CFU_Load_Firmware_Info(CFU_Handle* /*handle*/, const wchar_t* path, uint32_t /*reserved*/) {
    if (!path) return kInvalidArgument;
    return dfu_export_guard(DFU_ERR_FILE, DFU_ERR_FILE, [&] { return load_firmware_info(path); });
}

int CFU_Download(CFU_Handle* handle, const wchar_t* offer_path, const wchar_t* payload_path,
                 uint32_t force_ignore_version, uint32_t force_reset) {
    if (!handle || !payload_path) return kInvalidArgument;
    return dfu_export_guard(kFail, kOutOfMemory, [&] {
        return download(handle, offer_path, payload_path, force_ignore_version, force_reset);
    });
}

void CFU_Finalize(void) {
    dfu_export_guard([] {});
}

}  // extern "C"
