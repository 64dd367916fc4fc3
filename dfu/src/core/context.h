// DFU_Context: the library's private state behind a DFU_Handle.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "file/dfu_file.h"
#include "symbols/symbol_list_owner.h"
#include "usb/dfu_interface.h"
#include "usb/usb_handles.h"
#include "zelm_dfu.h"

struct DFU_Context {
    // Declared first so that it is released last: the found interfaces hold
    // device references and handles of this context.
    UsbContext usb;

    // Found DFU interfaces; the last one found stands first.
    std::list<DfuInterface> interfaces;

    DfuFile file;

    // Match filters; -1 accepts any value.
    int32_t vendor = -1;   // DFU-mode vendor
    int32_t product = -1;  // DFU-mode product
    int32_t runtime_vendor = -1;
    int32_t runtime_product = -1;
    int32_t bcdDevice = -1;   // release
    int32_t config = -1;      // bConfigurationValue
    int32_t iface = -1;       // interface index in its configuration
    int32_t altsetting = -1;  // DFU-mode interfaces only
    int32_t devnum = -1;      // device address

    // Text filters; empty optional accepts any text.
    std::optional<std::string> path;         // port path, or a device-interface path
    std::optional<std::string> alt_name;     // DFU-mode interfaces only
    std::optional<std::string> serial_name;  // run-time interfaces
    std::optional<std::string> dfu_serial_name;

    // Bus and port binding; 0 = not fixed yet.
    uint8_t bus = 0;
    uint8_t port = 0;
    uint8_t companion = 0;

    uint8_t any_mode = 0;  // accept interfaces not in DFU mode (option bit 0)

    // Copies of the handle's callbacks and user word. Atomic because the
    // message-polling thread reads them while the caller may replace them.
    std::atomic<DFU_LogCallback> log_callback{nullptr};
    std::atomic<DFU_ProgressCallback> progress_callback{nullptr};
    std::atomic<DFU_MessageCallback> message_callback{nullptr};
    std::atomic<uint32_t> user_word{0};

    // Set while an export works on this context: a second export on it
    // meanwhile (a callback of this handle calling back into the library,
    // or another thread) is refused instead of freeing or reusing what the
    // running one holds.
    std::atomic<bool> in_export{false};

    int32_t transfer_size = 0;
    uint16_t work_word = 1;  // the one working word whose reset value is 1

    DfuStatus status{};  // the last DFU_GETSTATUS answer kept for the caller

    // ---- Room for the operation layers ----------------------------------
    // Block transfers and DfuSe.
    bool dfuse_mode = false;                   // the DFU-mode device speaks DfuSe (bcdDFU 0x011A)
    std::optional<std::string> dfuse_options;  // DfuSe options text; never filled by the library
    int32_t expected_size = 0;                 // expected upload size; 0 = until a short block
    uint8_t upload_to_buffer = 0;              // the upload goes to a buffer (DFU_Internal_Upload_Buffer)

    // Preparation and download.
    bool detach_only = false;  // the preparation stops after the run-time detach
    struct DeviceIds {
        int32_t vendor = -1;
        int32_t product = -1;
    } runtime_ids;  // the device's ids in run-time mode (-1: not known)

    // Vendor extension commands.
    SymbolList sym_list;       // built once by "get_dfu_sym_list"
    int32_t sym_count = 0;     // nodes in sym_list
    bool ext_polling = false;  // "start_polling_msg_fifo" keeps the device open

    // DfuSe values (flag, address, expected upload size, upload-to-buffer
    // mode), the detach-only flag, the symbol list, the white list and the
    // camera library path are added here by the layers that use them; give
    // each its reset value in DfuContextReset.
    // ----------------------------------------------------------------------
};

// Clears ctx: every match filter -1, everything else zero or empty, the
// working word 1. Releases the found interfaces and the USB context.
void DfuContextReset(DFU_Context& ctx);

// The first record of the found list, or nullptr.
inline DfuInterface* dfu_first_interface(DFU_Context* ctx) {
    return ctx && !ctx->interfaces.empty() ? &ctx->interfaces.front() : nullptr;
}
