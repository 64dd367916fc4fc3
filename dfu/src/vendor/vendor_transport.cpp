/*
 * Wraps the camera's vendor read and write control requests on the first found DFU interface, and
 * builds the extension state on top of them. dfu_qvit_get_dev_info reads the 32-byte information
 * block and stores a copy. It then turns the block's extension codes into a capability word and,
 * when any capability is present, runs the key handshake in dfu_qvit_extension. The handshake
 * picks a selector and seed from that word, reads two key bytes and writes back a token derived
 * from them. The capability word and the block copy are process-wide, so the last handle read
 * decides them for every caller.
 */
#include "vendor/vendor_transport.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/context.h"
#include "core/log.h"
#include "core/results.h"
#include "usb/open_for_call.h"
#include "vendor/message_polling.h"

namespace {

constexpr uint8_t kVendorIn = 0x80;   // bmRequestType of the vendor read
constexpr uint8_t kVendorOut = 0x00;  // bmRequestType of the vendor write

// Process-wide. Each dfu_qvit_get_dev_info call first resets it to 0, then stores the word its
// block yields.
std::atomic<uint32_t> g_capabilities{0};
std::mutex g_block_mutex;
// Guarded by g_block_mutex; callers get copies by value.
std::array<uint8_t, vendor::kDevInfoSize> g_block{};

DFU_LogCallback log_of(DFU_Handle* handle) {
    return handle && handle->context ? handle->context->log_callback.load() : nullptr;
}

}  // namespace

uint32_t dfu_qvit_capabilities() { return g_capabilities.load(); }
void dfu_qvit_set_capabilities(uint32_t caps) { g_capabilities.store(caps); }

std::array<uint8_t, vendor::kDevInfoSize> dfu_qvit_dev_info_block() {
    std::lock_guard lock(g_block_mutex);
    return g_block;
}

uint32_t qvit_capabilities_from_block(const uint8_t* block, int length) {
    // The count byte at offset 24 must lie inside the block; shorter input gives no capabilities.
    if (!block || length <= vendor::kDevInfoCodeCount) return 0;
    int count = std::min<int>(block[vendor::kDevInfoCodeCount], vendor::kDevInfoMaxCodes);
    // Codes are never read past length: a 32-byte block allows at most 32 - 25 = 7 codes. Example:
    // count 2 with codes 0x80 and 0xC0 gives KEY80 | FIFO = 0x05.
    count = std::min(count, length - vendor::kDevInfoCodes);
    uint32_t caps = 0;
    for (int i = 0; i < count; ++i) {
        switch (block[vendor::kDevInfoCodes + i]) {
            case vendor::kCode80:
                caps |= QVIT_CAP_KEY80;
                break;
            case vendor::kCode81:
                caps |= QVIT_CAP_KEY81;
                break;
            case vendor::kCodeC0:
                caps |= QVIT_CAP_FIFO;
                break;
            case vendor::kCodeC1:
                caps |= QVIT_CAP_SYM;
                break;
            // Unknown codes are skipped.
            default:
                break;
        }
    }
    return caps;
}

std::optional<QvitHandshake> qvit_handshake_for(uint32_t caps) {
    // The checks run in this order, so KEY80 wins over KEY81 when both are present: caps 0x05
    // selects selector 0x80 with seed 0x5A.
    if (caps & QVIT_CAP_KEY80) return QvitHandshake{vendor::kSelectorKey80, vendor::kSeed80};
    if (caps & QVIT_CAP_KEY81) return QvitHandshake{vendor::kSelectorKey81, vendor::kSeed81};
    // With only the FIFO capability, the key bytes come from the status selector and the token is
    // just their XOR.
    if (caps & QVIT_CAP_FIFO) return QvitHandshake{vendor::kSelectorFwStatus, 0};
    return std::nullopt;
}

uint8_t qvit_token(uint8_t seed, uint8_t key0, uint8_t key1) {
    // Example: seed 0x5A with key 0x12 0x34 gives 0x5A ^ 0x12 = 0x48, then 0x48 ^ 0x34 = 0x7C.
    return static_cast<uint8_t>(seed ^ key0 ^ key1);
}

int dfu_qvit_get_data(DFU_Handle* handle, uint8_t selector, uint8_t* buffer, int length,
                      unsigned timeout_ms) {
    if (!handle || !handle->context) return DFU_ERR_ARGUMENT;
    DFU_LogCallback log = log_of(handle);
    DfuInterface* dif = dfu_first_interface(handle->context);
    if (!dif || !dif->dev_handle) {
        DFU_LOG(log, "There is no opened dfu device...\n");
        // Returns 0, the same as an empty answer, so callers that need bytes must check the count.
        return 0;
    }
    int r = libusb_control_transfer(dif->dev_handle.get(), kVendorIn, vendor::kRequestRead, selector, 0,
                                    buffer, static_cast<uint16_t>(std::clamp(length, 0, 0xFFFF)), timeout_ms);
    if (r < 0) {
        DFU_LOG(log, "Not support get_fw_status(%d)...\n", r);
        // Every libusb failure becomes the one vendor-read code; the libusb code only reaches the
        // log.
        return kDfuErrVendorRead;
    }
    return r;
}

int dfu_qvit_set_data(DFU_Handle* handle, uint16_t value, uint16_t index) {
    if (!handle || !handle->context) return LIBUSB_ERROR_INVALID_PARAM;
    DfuInterface* dif = dfu_first_interface(handle->context);
    if (!dif || !dif->dev_handle) {
        DFU_LOG(log_of(handle), "There is no opened dfu device...\n");
        return LIBUSB_ERROR_NO_DEVICE;
    }
    // There is no data stage: the value travels in wValue and wIndex alone.
    return libusb_control_transfer(dif->dev_handle.get(), kVendorOut, vendor::kRequestWrite, value, index,
                                   nullptr, 0, QVIT_TIMEOUT_MS);
}

bool dfu_qvit_extension(DFU_Handle* handle) {
    if (!handle || !handle->context) return false;
    // Recorded before any check, so a later polling start targets this handle even when no
    // handshake runs.
    dfu_qvit_set_polling_handle(handle);

    uint32_t caps = dfu_qvit_capabilities();
    const auto variant = qvit_handshake_for(caps);
    if (!variant) return false;
    const uint8_t selector = variant->selector;

    DFU_LogCallback log = log_of(handle);
    OpenForCall open(dfu_first_interface(handle->context));
    if (open.result() != 0) {
        DFU_LOG(log, " [util] Cannot open device\r\n");
        return false;
    }

    uint8_t key[2] = {};
    int r = dfu_qvit_get_data(handle, selector, key, sizeof key);
    // Exactly two key bytes are needed. A short answer, no open device (0) and a read error all
    // end the handshake.
    if (r != static_cast<int>(sizeof key)) {
        DFU_LOG(log, "[util] Not support get_fw_status(%d)...\r\n", r);
        return false;
    }
    uint8_t token = qvit_token(variant->seed, key[0], key[1]);
    DFU_LOG(log, "[util] key %x%x, token %x\r\n", key[0], key[1], token);

    // The token goes out with wValue set to the selector the key was read from and wIndex set to
    // the token.
    r = dfu_qvit_set_data(handle, selector, token);
    if (r < 0) {
        DFU_LOG(log, "[util] Not support set_fw_status(%d)...\r\n", r);
        return false;
    }
    // Polling is stopped only after acceptance, and only when both KEY80 and FIFO were announced.
    if ((caps & QVIT_CAP_KEY80) && (caps & QVIT_CAP_FIFO)) dfu_qvit_stop_polling();
    return true;
}

int dfu_qvit_get_dev_info(DFU_Handle* handle) {
    if (!handle || !handle->context) return DFU_ERR_ARGUMENT;
    // Reset before reading, so any failure below leaves capabilities 0 and a zeroed block.
    dfu_qvit_set_capabilities(0);
    {
        std::lock_guard lock(g_block_mutex);
        g_block.fill(0);
    }
    DFU_LogCallback log = log_of(handle);

    OpenForCall open(dfu_first_interface(handle->context));
    if (open.result() != 0) {
        DFU_LOG(log, " [util] Cannot open device\r\n");
        return open.result();
    }
    uint8_t block[vendor::kDevInfoSize] = {};
    int r = dfu_qvit_get_data(handle, vendor::kSelectorDevInfo, block, sizeof block);
    // Any count other than 32 is returned as is: 0 without an open device, kDfuErrVendorRead on a
    // transfer error, or a short byte count.
    if (r != vendor::kDevInfoSize) return r;

    std::printf("Get dev info with %d bytes\n", r);
    {
        std::lock_guard lock(g_block_mutex);
        std::copy(std::begin(block), std::end(block), g_block.begin());
    }
    uint32_t caps = qvit_capabilities_from_block(block, sizeof block);
    dfu_qvit_set_capabilities(caps);
    // With no extension code announced there is nothing to hand-shake, and that counts as success.
    if (caps == 0) return 0;
    if (dfu_qvit_extension(handle)) return 0;
    DFU_LOG(log, " [inter] Qvit extension is not supported(%d)\r\n", static_cast<int>(caps));
    return kDfuErrHandshake;
}
