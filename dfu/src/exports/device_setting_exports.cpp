// The exports that change or read the camera's settings: USB strings and
// calibration data in the parameter sector, the firmware status, and the
// vendor extension commands.
#include <cstdarg>

#include "exports/export_support.h"
#include "extension/extension.h"
#include "param/param_sector.h"

namespace {

// A null pointer and an empty string both count as absent.
bool present(const char* text) { return text && *text; }

int update_strings(DFU_Handle* handle, const char* manufacturer, const char* serial) {
    // There is at most one entry per string, so two slots are enough.
    uint32_t kinds[2];
    const char* texts[2];
    int32_t count = 0;
    if (present(manufacturer)) {
        kinds[count] = isp::kKindManufacturer;
        texts[count++] = manufacturer;
    }
    if (present(serial)) {
        kinds[count] = isp::kKindSerial;
        texts[count++] = serial;
    }
    // When neither string is given, the call succeeds without reaching the device.
    if (count == 0) return DFU_OK;
    return DFU_Internal_Update_Strings(handle, count, kinds, texts);
}

}  // namespace

extern "C" {

ZELM_DFU_API int DFU_Update_Strings(DFU_Handle* handle, const char* manufacturer, const char* serial) {
    if (!handle || !handle->context) return DFU_ERR_ARGUMENT;
    return dfu_handle_export(handle, [&] { return update_strings(handle, manufacturer, serial); });
}

ZELM_DFU_API int DFU_Update_Calibration_Data(DFU_Handle* handle, const void* data, uint32_t size) {
    // size is not checked here, so a size of 0 is passed through to the internal call.
    if (!data || !handle || !handle->context) return DFU_ERR_ARGUMENT;
    return dfu_handle_export(handle,
                             [&] { return DFU_Internal_Update_Calibration_Data(handle, data, size); });
}

ZELM_DFU_API int DFU_Get_FW_Status(DFU_Handle* handle, uint8_t* status) {
    if (!status || !handle || !handle->context) return DFU_ERR_ARGUMENT;
    return dfu_handle_export(handle, [&] {
        dfu_copy_callbacks(handle);
        return DFU_Internal_GetFWStatus(handle, status);
    });
}

ZELM_DFU_API int DFU_Set_FW_Status(DFU_Handle* handle, uint8_t status) {
    // A status of 0 is refused as an argument error before the device is touched.
    if (status == 0 || !handle || !handle->context) return DFU_ERR_ARGUMENT;
    return dfu_handle_export(handle, [&] {
        dfu_copy_callbacks(handle);
        return DFU_Internal_SetFWStatus(handle, status);
    });
}

ZELM_DFU_API int DFU_Extension(DFU_Handle* handle, const char* command, void* mode, ...) {
    if (!handle || !command || !mode) return DFU_ERR_ARGUMENT;
    va_list args;
    // mode serves only as the anchor for va_start. args stays valid for the whole synchronous
    // dfu_handle_export call and is ended only after it returns.
    va_start(args, mode);
    const int r = dfu_handle_export(handle, [&] { return DFU_Internal_Extension(handle, command, args); });
    va_end(args);
    return r;
}

}  // extern "C"
