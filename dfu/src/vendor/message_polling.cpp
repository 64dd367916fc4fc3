/*
 * Runs at most one background thread per process that keeps reading the camera's message FIFO and
 * passes each non-empty message to the context's message callback. A single static PollingRecord
 * holds the thread, the device handle it reads through, its stop flag and its end code. The start,
 * stop and release-device calls take the record's mutex, then stop and join any running thread
 * before changing the record. Calls made from the polling thread itself are detected by thread id
 * and never join, since a thread cannot join itself.
 */
#include "vendor/message_polling.h"

#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/context.h"
#include "core/log.h"
#include "core/results.h"
#include "system/system.h"
#include "vendor/vendor_transport.h"

namespace {

// Shared between the controlling threads and the polling thread. The thread body reads and writes
// the atomics without the mutex, while the mutex serializes starting, stopping and joining.
struct PollingRecord {
    std::mutex mutex;  // guards thread and device
    std::thread thread;
    libusb_device_handle* device = nullptr;
    // Set by the thread body when it starts and reset to an empty id when it ends, so
    // on_polling_thread is true only inside the running body.
    std::atomic<std::thread::id> thread_id{};
    // Starts true so no thread is wanted before the first start; the thread body reads this flag
    // through a reference.
    std::atomic<bool> stop{true};
    std::atomic<bool> running{false};
    std::atomic<int> result{0};
    std::atomic<DFU_Handle*> handle{nullptr};

    // Runs at static destruction, so a thread still polling is stopped and joined before the
    // record's members go away.
    ~PollingRecord() {
        std::lock_guard lock(mutex);
        stop_locked();
    }

    // The caller holds mutex. The join may wait for a FIFO read in progress, up to
    // QVIT_FIFO_TIMEOUT_MS (3000 ms), because stop is only checked between reads.
    void stop_locked() {
        stop = true;
        if (thread.joinable()) thread.join();
        device = nullptr;
    }
};

PollingRecord& record() {
    static PollingRecord r;
    return r;
}

bool on_polling_thread() { return record().thread_id.load() == std::this_thread::get_id(); }

}  // namespace

void dfu_qvit_set_polling_handle(DFU_Handle* handle) { record().handle = handle; }

void dfu_qvit_forget_polling_handle(DFU_Handle* handle) {
    DFU_Handle* expected = handle;
    // Clears the slot only if it still holds handle, so a different handle set in the meantime
    // stays in place.
    record().handle.compare_exchange_strong(expected, nullptr);
}

void dfu_qvit_start_polling() {
    PollingRecord& r = record();
    // A callback on the polling thread cannot restart it, because stopping would make the thread
    // join itself.
    if (on_polling_thread()) return;
    std::lock_guard lock(r.mutex);
    r.stop_locked();

    DFU_Handle* handle = r.handle.load();
    DFU_Context* ctx = handle ? handle->context : nullptr;
    DfuInterface* dif = dfu_first_interface(ctx);
    // The device is captured here, once; release_device compares against this value to know which
    // handle the thread reads through.
    r.device = dif ? dif->dev_handle.get() : nullptr;
    r.stop = false;
    r.running = true;
    // r is the static record, so capturing it by reference outlives this call. handle, ctx and
    // device are copied, so later changes to the record do not reach the running thread.
    r.thread = std::thread([&r, handle, ctx, device = r.device] {
        r.thread_id = std::this_thread::get_id();
        r.result = dfu_qvit_polling_func(handle, ctx, device, r.stop);
        r.running = false;
        r.thread_id = std::thread::id();
    });
}

void dfu_qvit_stop_polling() {
    PollingRecord& r = record();
    if (on_polling_thread()) {
        // Only the flag is set: the loop sees it after the current read and returns 1.
        r.stop = true;
        return;
    }
    std::lock_guard lock(r.mutex);
    r.stop_locked();
}

void dfu_qvit_release_device(libusb_device_handle* device) {
    PollingRecord& r = record();
    if (!device || on_polling_thread()) return;
    std::lock_guard lock(r.mutex);
    // A different device leaves the thread running.
    if (r.device == device) r.stop_locked();
}

bool dfu_qvit_polling_running() { return record().running.load(); }
int dfu_qvit_polling_result() { return record().result.load(); }

std::string qvit_fifo_message(const uint8_t* answer, int received) {
    // The FIFO text need not be terminated: take at most the bytes received.
    if (received <= 0) return {};
    // Example: 5 bytes received as 'hi', NUL and 2 more bytes give 'hi'; 5 bytes with no NUL give
    // all 5.
    return std::string(reinterpret_cast<const char*>(answer),
                       strnlen(reinterpret_cast<const char*>(answer), static_cast<size_t>(received)));
}

int dfu_qvit_polling_func(DFU_Handle* handle, DFU_Context* ctx, libusb_device_handle* device,
                          const std::atomic<bool>& stop) {
    // A missing handle or context returns 1, the same code as a stop.
    if (!handle || !ctx) return 1;
    if (!device) {
        DFU_LOG(ctx->log_callback.load(), " [UART] There is no opened dfu device...\n");
        return 0;
    }
    DFU_LOG(ctx->log_callback.load(), " [UART] ===== Enter %s to wait msg, any keystroke to leave =====\r\n",
            __func__);

    uint8_t buffer[256];
    for (;;) {
        if (stop.load()) return 1;
        std::memset(buffer, 0, sizeof buffer);
        int r = libusb_control_transfer(device, 0x80, vendor::kRequestRead, vendor::kSelectorMessages, 0,
                                        buffer, sizeof buffer, QVIT_FIFO_TIMEOUT_MS);
        if (r < 0) {
            dfu_log_printf(ctx->message_callback.load(), nullptr, 0,
                           " [UART] Not support get_fw_status(%d)...\r\n", r);
            // A transfer error ends the thread: running becomes false and this code is kept as the
            // polling result.
            return kDfuErrVendorRead;
        }
        const std::string text = qvit_fifo_message(buffer, r);
        if (!text.empty()) dfu_log_printf(ctx->message_callback.load(), nullptr, 0, "%s", text.c_str());
        if (stop.load()) return 1;
        // A short pause follows every answer, empty ones included.
        zelm::sys::sleep_ms(10);
    }
}
