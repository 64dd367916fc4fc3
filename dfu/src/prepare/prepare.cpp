// DFU_Internal_Prepare: from an attached camera (run-time or DFU mode) to an
// open, claimed DFU interface in dfuIDLE with a known transfer size.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>

#include "core/log.h"
#include "prepare/download_operations.h"
#include "prepare/status_loop.h"
#include "prepare/wait_reset.h"
#include "system/system.h"
#include "transfer/poll_bound.h"
#include "usb/device_path.h"
#include "usb/dfu_requests.h"
#include "usb/probe.h"
#include "vendor/message_polling.h"
#include "vendor/vendor_transport.h"

namespace {

// The name in the log prefix of every step.
constexpr const char* kName = "DFU_Internal_Prepare";
constexpr int kOpenAttempts = 4;
constexpr uint32_t kOpenRetryMs = 1000;
constexpr int kFindRetries = 10;
constexpr uint32_t kFindRetryMs = 500;
constexpr uint16_t kDfuseVersion = 0x011A;
// A run-time filter no u16 id equals: the re-probe after a detach finds
// DFU-mode interfaces only.
constexpr int32_t kNoRuntimeInterface = 0x10000;

bool is_id(int32_t filter) { return filter >= 0 && filter <= 0xFFFF; }

struct Prep {
    DFU_Handle* handle;
    DFU_Context* ctx;
    DFU_LogCallback log;
    int last = 0;  // last USB result

    int track(int r) {
        last = r;
        return r;
    }
    bool fail(int r) {
        dfu_set_last_error(handle, r);
        return false;
    }
    // Waits the poll timeout a status answer asks for, bounded as the
    // transfer loops bound theirs. False (the wait refused) past the bound.
    bool wait_poll(PollBound& bound, const DfuStatus& st) {
        if (bound.wait(st.bwPollTimeout)) return true;
        DFU_LOG_AS(log, kName, " [util] Device busy for too long: state(%u) = %s, poll timeout %u ms\r\n",
                   st.bState, dfu_state_to_string(st.bState), st.bwPollTimeout);
        return fail(LIBUSB_ERROR_TIMEOUT);
    }
};

bool open_device(Prep& p, DfuInterface* dif) {
    if (dif->dev_handle) {
        DFU_LOG_AS(p.log, kName, " [util] Device is opened.\r\n");
        return true;
    }
    for (int attempt = 1;; ++attempt) {
        const int r = p.track(usb_open(dif->dev.get(), dif->dev_handle));
        if (r == 0 && dif->dev_handle) return true;
        DFU_LOG_AS(p.log, kName, " [util] Cannot open device: %s\r\n", libusb_error_name(r));
        if (attempt == kOpenAttempts) {
            // The device is gone or unusable: the next operation looks for it anew.
            disconnect_devices(p.ctx);
            return p.fail(r);
        }
        DFU_LOG_AS(p.log, kName, " [util] RETRY after 1 second...%d\r\n", kOpenAttempts - 1 - attempt);
        zelm::sys::sleep_ms(kOpenRetryMs);
    }
}

void log_interface(Prep& p, const DfuInterface* dif) {
    const DfuFunctionalDescriptor& f = dif->func_dfu;
    DFU_LOG_AS(p.log, kName, " [util] ID %04x:%04x\r\n", dif->vendor, dif->product);
    DFU_LOG_AS(p.log, kName, " [util] Run-time device DFU version %04x\r\n", f.bcdDFUVersion);
    DFU_LOG_AS(p.log, kName, " [util] DFU attributes: (0x%02x)", f.bmAttributes);
    if (f.bmAttributes & USB_DFU_CAN_DOWNLOAD) DFU_LOG_AS(p.log, kName, " [util]  bitCanDnload");
    if (f.bmAttributes & USB_DFU_CAN_UPLOAD) DFU_LOG_AS(p.log, kName, " [util]  bitCanUpload");
    if (f.bmAttributes & USB_DFU_MANIFEST_TOL) DFU_LOG_AS(p.log, kName, " [util]  bitManifestationTolerant");
    if (f.bmAttributes & USB_DFU_WILL_DETACH) DFU_LOG_AS(p.log, kName, " [util]  bitWillDetach");
    DFU_LOG_AS(p.log, kName, " [util] \n");
    DFU_LOG_AS(p.log, kName, " [util] Detach timeout %d ms\n", f.wDetachTimeOut);
}

// The vendor extension: the handshake and the announced extension codes.
void vendor_extension(Prep& p) {
    uint32_t caps = dfu_qvit_capabilities();
    if (caps != 0) {
        if (!(caps & QVIT_CAP_KEY80)) {
            caps &= ~QVIT_CAP_FIFO;
            dfu_qvit_set_capabilities(caps);
            dfu_qvit_stop_polling();
        }
        if (!dfu_qvit_extension(p.handle))
            DFU_LOG_AS(p.log, kName, " [util] Qvit extension is not supported(%d)\r\n",
                       static_cast<int>(caps));
    }
    const auto block = dfu_qvit_dev_info_block();
    const int count = std::min<int>(block[vendor::kDevInfoCodeCount], vendor::kDevInfoMaxCodes);
    if (count > 0) {
        DFU_LOG_AS(p.log, kName, " [util] Qvit extension count : %d \r\n", count);
        for (int i = 0; i < count; ++i)
            DFU_LOG_AS(p.log, kName, " [util] Qvit extension [%d] : 0x%X \r\n", i,
                       block[vendor::kDevInfoCodes + i]);
    }
}

// Detach and reset of a run-time interface, then the search for the same
// port in DFU mode. Returns the DFU-mode interface, or nullptr.
DfuInterface* detach_runtime(Prep& p, DfuInterface* dif, uint32_t wait_s, bool* detached_only) {
    DFU_Context* ctx = p.ctx;
    DFU_LOG_AS(p.log, kName, " [util] Device really in Runtime Mode, send DFU detach request...\r\n");
    if (p.track(dfu_detach(dif->dev_handle.get(), dif->interface)) < 0) {
        DFU_LOG_AS(p.log, kName, " [util] error detaching\r\n");
        p.fail(p.last);
        return nullptr;
    }
    if (!(dif->func_dfu.bmAttributes & USB_DFU_WILL_DETACH)) {
        DFU_LOG_AS(p.log, kName, " [util] Resetting USB...\r\n");
        const int r = libusb_reset_device(dif->dev_handle.get());
        if (dfu_reset_failed(r))
            DFU_LOG_AS(p.log, kName, " [util] error resetting after detach: %s\r\n", libusb_error_name(r));
    } else {
        DFU_LOG_AS(p.log, kName, " [util] Device will detach and reattach...\r\n");
    }
    libusb_release_interface(dif->dev_handle.get(), dif->interface);
    dif->dev_handle.reset();
    if (ctx->detach_only) {
        *detached_only = true;
        return nullptr;
    }

    const uint32_t bus = dif->bus, port = dif->port, companion = dif->companion_port;
    // Port numbers repeat on other hubs: the camera is looked for at the
    // full port path it left, which stays the same when it re-enumerates.
    // From now on the context is bound to that path.
    if (std::string path = get_path(dif->dev.get()); !path.empty()) ctx->path = std::move(path);
    disconnect_devices(ctx);
    zelm::sys::sleep_ms(wait_s * 1000);

    // Any device in DFU mode at the same port path: run-time interfaces are
    // refused, DFU-mode interfaces are taken with any ids (the camera may
    // come back under another product id).
    ctx->runtime_vendor = ctx->runtime_product = kNoRuntimeInterface;
    ctx->vendor = ctx->product = -1;
    probe_devices(ctx, ctx->usb.get(), 0, 0, 0, bus, port, companion, PROBE_MODE_FIND);
    for (int i = 0; i < kFindRetries && ctx->interfaces.empty(); ++i) {
        zelm::sys::sleep_ms(kFindRetryMs);
        probe_devices(ctx, ctx->usb.get(), 0, 0, 0, bus, port, companion, PROBE_MODE_FIND);
    }
    // Later operations find the camera again in either mode.
    ctx->runtime_vendor = ctx->runtime_ids.vendor;
    ctx->runtime_product = ctx->runtime_ids.product;

    if (ctx->interfaces.empty()) {
        DFU_LOG_AS(p.log, kName, " [util] Lost device after RESET?\r\n");
        p.fail(LIBUSB_ERROR_NO_DEVICE);
        return nullptr;
    }
    if (ctx->interfaces.size() > 1)
        DFU_LOG_AS(p.log, kName,
                   " [util] More than one DFU capable USB device found! Try `--list' and specify the serial "
                   "number or disconnect all but one device\r\n");
    DfuInterface* found = dfu_first_interface(ctx);
    DFU_LOG_AS(p.log, kName, " [util] Opening DFU USB Device...\r\n");
    const int r = p.track(usb_open(found->dev.get(), found->dev_handle));
    if (r != 0 || !found->dev_handle) {
        DFU_LOG_AS(p.log, kName, " [util] Cannot open device\r\n");
        p.fail(r != 0 ? r : LIBUSB_ERROR_NO_DEVICE);
        return nullptr;
    }
    return found;
}

// The run-time path. Returns the interface to go on with, or nullptr.
DfuInterface* runtime_path(Prep& p, DfuInterface* dif, uint32_t wait_s, bool* detached_only) {
    DFU_Context* ctx = p.ctx;
    libusb_device_handle* h = dif->dev_handle.get();
    ctx->runtime_ids = {dif->vendor, dif->product};

    DFU_LOG_AS(p.log, kName, " [util] Claiming USB DFU Runtime Interface...\r\n");
    if (p.track(libusb_claim_interface(h, dif->interface)) < 0) {
        DFU_LOG_AS(p.log, kName, " [util] Cannot claim interface %d: %s\r\n", dif->interface,
                   libusb_error_name(p.last));
        p.fail(p.last);
        return nullptr;
    }
    if (p.track(libusb_set_interface_alt_setting(h, dif->interface, 0)) < 0) {
        DFU_LOG_AS(p.log, kName, " [util] Cannot set alt interface zero: %s\r\n", libusb_error_name(p.last));
        p.fail(p.last);
        return nullptr;
    }
    DFU_LOG_AS(p.log, kName, " [util] Determining device status: \r\n");
    DfuStatus st;
    const int r = p.track(dfu_get_status(dif, &st));
    if (r == LIBUSB_ERROR_PIPE) {
        DFU_LOG_AS(p.log, kName, " [util] Device does not implement get_status, assuming appIDLE\r\n");
        st = DfuStatus{DFU_STATUS_OK, 0, DFU_STATE_appIDLE, 0};
    } else if (r < 0) {
        DFU_LOG_AS(p.log, kName, " [util] error get_status\r\n");
        p.fail(r);
        return nullptr;
    } else {
        DFU_LOG_AS(p.log, kName, " [util]     state = %s, status = %d\r\n", dfu_state_to_string(st.bState),
                   st.bStatus);
    }
    PollBound bound;
    if (!p.wait_poll(bound, st)) return nullptr;

    switch (st.bState) {
        case DFU_STATE_appIDLE:
        case DFU_STATE_appDETACH:
            return detach_runtime(p, dif, wait_s, detached_only);
        case DFU_STATE_dfuERROR:
            DFU_LOG_AS(p.log, kName, " [util] dfuERROR, clearing status\r\n");
            if (p.track(dfu_clear_status(h, dif->interface)) < 0)
                DFU_LOG_AS(p.log, kName, " [util] error clear_status\r\n");
            [[fallthrough]];
        default:
            DFU_LOG_AS(p.log, kName, " [util] WARNING: Runtime device already in DFU state ?!?\r\n");
            libusb_release_interface(h, dif->interface);
            return dif;
    }
}

// The number of alternate settings of the interface.
int alt_setting_count(const DfuInterface* dif) {
    libusb_config_descriptor* raw = nullptr;
    if (libusb_get_config_descriptor_by_value(dif->dev.get(), dif->configuration, &raw) != 0) return 1;
    UsbConfigDescriptor cfg(raw);
    for (int i = 0; i < cfg->bNumInterfaces; ++i) {
        const libusb_interface& intf = cfg->interface[i];
        if (intf.num_altsetting > 0 && intf.altsetting[0].bInterfaceNumber == dif->interface)
            return intf.num_altsetting;
    }
    return 1;
}

void claim_dfu_interface(Prep& p, DfuInterface* dif) {
    libusb_device_handle* h = dif->dev_handle.get();
    DFU_LOG_AS(p.log, kName, " [util] Claiming USB DFU Interface...\r\n");
    if (p.track(libusb_claim_interface(h, dif->interface)) < 0)
        DFU_LOG_AS(p.log, kName, " [util] Cannot claim interface - %s\r\n", libusb_error_name(p.last));
    if (dif->altsetting != 0 || alt_setting_count(dif) > 1) {
        DFU_LOG_AS(p.log, kName, " [util] Setting Alternate Setting #%d ...", dif->altsetting);
        if (p.track(libusb_set_interface_alt_setting(h, dif->interface, dif->altsetting)) < 0)
            DFU_LOG_AS(p.log, kName, " [util] Cannot set alternate interface: %s\r\n",
                       libusb_error_name(p.last));
    }
}

bool settle_transfer_size(Prep& p, const DfuInterface* dif) {
    DFU_Context* ctx = p.ctx;
    const int reported = dif->func_dfu.wTransferSize;
    if (reported != 0) {
        DFU_LOG_AS(p.log, kName, " [util] Device returned transfer size %i\r\n", reported);
        if (ctx->transfer_size != 0)
            DFU_LOG_AS(p.log, kName, " [util] Warning: Overriding device-reported transfer size\r\n");
        else
            ctx->transfer_size = reported;
    } else if (ctx->transfer_size == 0) {
        DFU_LOG_AS(p.log, kName, " [util] Transfer size must be specified\r\n");
    }
    if (ctx->transfer_size < dif->bMaxPacketSize0) {
        ctx->transfer_size = dif->bMaxPacketSize0;
        DFU_LOG_AS(p.log, kName, " [util] Adjusted transfer size to %i\r\n", ctx->transfer_size);
    }
    // No size from the device nor its control packet: no block can be sent.
    if (ctx->transfer_size <= 0) return p.fail(LIBUSB_ERROR_INVALID_PARAM);
    return true;
}

}  // namespace

void dfu_set_last_error(DFU_Handle* handle, int result) {
    if (!handle) return;
    const int code = result < 0 ? result : 0;
    handle->last_error = code;
    std::snprintf(handle->last_error_text, sizeof handle->last_error_text, "%s\r\n", libusb_error_name(code));
}

DfuInterface* dfu_find_device_again(DFU_Context* ctx) {
    if (!ctx) return nullptr;
    if (DfuInterface* dif = dfu_first_interface(ctx)) return dif;
    if (!ctx->usb) return nullptr;
    for (int i = 0; i <= kFindRetries; ++i) {
        if (i > 0) zelm::sys::sleep_ms(kFindRetryMs);
        probe_devices(ctx, ctx->usb.get(), 0, 0, 0, ctx->bus, ctx->port, ctx->companion, PROBE_MODE_FIND);
        if (DfuInterface* dif = dfu_first_interface(ctx)) return dif;
    }
    return nullptr;
}

namespace {

enum class Reached {
    Failed,        // the handle's last-error fields say why
    DetachedOnly,  // the run-time detach of a detach-only preparation is done
    StatusRead,    // the DFU interface is claimed and st holds its status
};

// From the device as found to its DFU interface, claimed, after the status
// loop. The bound starts anew at each DFU-mode interface reached, after any
// run-time detach and its wait.
Reached reach_dfu_interface(Prep& p, uint32_t wait_s, std::optional<PollBound>& bound, DfuStatus& st,
                            DfuInterface*& dif) {
    DFU_Context* ctx = p.ctx;
    DFU_LOG_AS(p.log, kName, " [util] Opening DFU capable USB device...\r\n");
    dif = dfu_find_device_again(ctx);
    if (!dif) {
        DFU_LOG_AS(p.log, kName, " [util] Cannot open device: %s\r\n",
                   libusb_error_name(LIBUSB_ERROR_NO_DEVICE));
        p.fail(LIBUSB_ERROR_NO_DEVICE);
        return Reached::Failed;
    }
    if (!open_device(p, dif)) return Reached::Failed;
    log_interface(p, dif);
    vendor_extension(p);

    const uint32_t caps = dfu_qvit_capabilities();
    if ((caps & QVIT_CAP_KEY81) && !dif->in_dfu_mode()) {
        // The vendor detach switches the interface to DFU mode in place.
        if (p.track(dfu_detach(dif->dev_handle.get(), dif->interface)) < 0)
            DFU_LOG_AS(p.log, kName, " [util] error detaching\r\n");
        if (dif->func_dfu.bmAttributes & USB_DFU_WILL_DETACH)
            DFU_LOG_AS(p.log, kName, " [util] Device will detach and reattach...\r\n");
        zelm::sys::sleep_ms(wait_s * 1000);
        dif->flags |= DFU_IFF_DFU;
    }

    if (!dif->in_dfu_mode()) {
        bool detached_only = false;
        dif = runtime_path(p, dif, wait_s, &detached_only);
        if (detached_only) return Reached::DetachedOnly;
        if (!dif) return Reached::Failed;
    } else {
        ctx->runtime_ids = {is_id(ctx->runtime_vendor) ? ctx->runtime_vendor : dif->vendor,
                            is_id(ctx->runtime_product) ? ctx->runtime_product : dif->product};
    }

    if (!(caps & QVIT_CAP_KEY81) && dif->dev_handle) claim_dfu_interface(p, dif);
    bound.emplace();
    if (const int r = dfu_prepare_status_loop(dif, p.log, *bound, st, p.last); r < 0) {
        p.fail(r);
        return Reached::Failed;
    }
    return Reached::StatusRead;
}

}  // namespace

bool DFU_Internal_Prepare(DFU_Handle* handle, bool detach_only) {
    if (!handle || !handle->context) return false;
    Prep p{handle, handle->context, handle->context->log_callback.load()};
    DFU_Context* ctx = p.ctx;
    const int32_t wait_setting = handle->detach_wait;
    // Seconds; a negative setting means 3, and the wait in ms fits 32 bits.
    const uint32_t wait_s = wait_setting < 0 ? 3 : std::min<uint32_t>(wait_setting, UINT32_MAX / 1000);
    ctx->detach_only = detach_only;

    // One bound for the status rounds and the settling after them, set where
    // the DFU-mode interface is reached.
    std::optional<PollBound> bound;
    DfuStatus st;
    DfuInterface* dif = nullptr;
    for (int resets = 0;; ++resets) {
        switch (reach_dfu_interface(p, wait_s, bound, st, dif)) {
            case Reached::Failed:
                return false;
            case Reached::DetachedOnly:
                dfu_set_last_error(handle, p.last);
                return true;
            case Reached::StatusRead:
                break;
        }
        // A device that an earlier host left after its manifestation (a
        // killed program) takes no request before its USB reset.
        if (st.bState != DFU_STATE_dfuMANIFEST_WAIT_RST) break;
        if (resets == kWaitResetTries) {
            DFU_LOG_AS(p.log, kName, " [util] Device still waits for a reset after %d resets\r\n", resets);
            return p.fail(LIBUSB_ERROR_OTHER);
        }
        if (!dfu_reset_and_find_again(ctx, dif, p.log, p.last)) return p.fail(LIBUSB_ERROR_NO_DEVICE);
    }
    if (const int r = dfu_prepare_settle_status(dif, p.log, *bound, st, p.last); r < 0) return p.fail(r);

    DFU_LOG_AS(p.log, kName, " [util] DFU mode device DFU version %04x\r\n", dif->func_dfu.bcdDFUVersion);
    ctx->dfuse_mode = dif->func_dfu.bcdDFUVersion == kDfuseVersion;
    if (!ctx->dfuse_mode && ctx->dfuse_options)
        DFU_LOG_AS(p.log, kName, " [util] Warning: DfuSe option used on non-DfuSe device\r\n");

    if (!settle_transfer_size(p, dif)) return false;
    dfu_set_last_error(handle, p.last);
    return true;
}
