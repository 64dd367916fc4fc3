/*
 * Carries out a DfuSe special command: it builds the command payload, sends it as DNLOAD block 0,
 * then polls GETSTATUS while the device reports dfuDNBUSY, waiting each reported poll timeout
 * through a PollBound. The command must end in dfuDNLOAD_IDLE with status OK. ERASE_PAGE alone
 * reads the operation's memory layout and writes its last erased page, the state it shares with
 * the element download.
 */
#include <libusb-1.0/libusb.h>

#include <cstdio>

#include "core/log.h"
#include "core/results.h"
#include "dfuse/dfuse.h"
#include "transfer/poll_bound.h"
#include "usb/dfu_requests.h"

namespace {

constexpr const char* kName = "dfuse_special_command";
constexpr uint32_t kMassEraseTimeoutMs = 35000;
constexpr int kStallRetries = 3;
constexpr int kStuckPolls = 100;

const char* command_name(int32_t command) {
    switch (command) {
        case SET_ADDRESS:
            return "SET_ADDRESS";
        case ERASE_PAGE:
            return "ERASE_PAGE";
        case MASS_ERASE:
            return "MASS_ERASE";
        case READ_UNPROTECT:
            return "READ_UNPROTECT";
        default:
            return "UNKNOWN";
    }
}

}  // namespace

int dfuse_special_command(DfuseOperation& op, DfuInterface* dif, uint32_t address, int32_t command) {
    DFU_LogCallback log = dfu_global_log_sink();
    if (!dif || !dif->dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
    const char* name = command_name(command);

    // The payload is a command byte followed by the address, little-endian. SET_ADDRESS (0x21) and
    // ERASE_PAGE (0x41) send all five bytes; MASS_ERASE (0x41) and READ_UNPROTECT (0x92) send only
    // the command byte, so the address bytes are filled but not sent.
    uint8_t buf[5] = {};
    int length = 5;
    switch (command) {
        case SET_ADDRESS:
            buf[0] = 0x21;
            break;
        case ERASE_PAGE: {
            const MemSegment* seg = find_segment(op.layout, address);
            if (!seg || !(seg->memtype & DFUSE_ERASABLE)) {
                DFU_LOG_AS(log, kName, "Page at 0x%08x can not be erased", address);
                return kDfuErrInvalid;
            }
            // The page start is recorded before the request goes out, so it stays set even when
            // the erase then fails.
            op.last_erased_page = dfuse_page_start(*seg, address);
            buf[0] = 0x41;
            break;
        }
        case MASS_ERASE:
            buf[0] = 0x41;
            length = 1;
            break;
        case READ_UNPROTECT:
            buf[0] = 0x92;
            length = 1;
            break;
        default:
            DFU_LOG_AS(log, kName, "Non-supported special command %d", command);
            return kDfuErrInvalid;
    }
    // For example, address 0x08004000 gives 00 40 00 08 in buf[1] to buf[4].
    buf[1] = address & 0xFF;
    buf[2] = (address >> 8) & 0xFF;
    buf[3] = (address >> 16) & 0xFF;
    buf[4] = (address >> 24) & 0xFF;

    const int sent = libusb_control_transfer(dif->dev_handle.get(), 0x21, DFU_DNLOAD, 0, dif->interface, buf,
                                             static_cast<uint16_t>(length), DFU_REQUEST_TIMEOUT_MS);
    // A failed send is logged, but polling still follows; the send error is returned at the end
    // unless polling returns an error of its own first.
    if (sent < 0) {
        DFU_LOG_AS(log, "dfuse_download", "dfuse_download: libusb_control_transfer returned %d (%s)", sent,
                   libusb_error_name(sent));
        DFU_LOG_AS(log, kName, "Error during special command \"%s\" download", name);
    }

    PollBound bound;
    DfuStatus st;
    int r = 0;
    int stalls = 0;
    int zero_polls = 0;
    bool have_timeout = false;
    uint32_t timeout = 0;
    for (bool first = true;; first = false) {
        r = dfu_get_status(dif, &st);
        if (r == LIBUSB_ERROR_PIPE && have_timeout && stalls < kStallRetries) {
            // The device is too busy to answer: take it as dfuDNBUSY.
            ++stalls;
            st.bState = DFU_STATE_dfuDNBUSY;
            st.bStatus = DFU_STATUS_OK;
            st.bwPollTimeout = timeout;
        } else if (r < 0) {
            DFU_LOG_AS(log, kName, "Error during special command \"%s\" get_status", name);
            return r;
        }
        // The first answer is expected to be dfuDNBUSY; another state is only logged, and the loop
        // then goes on with that state.
        if (first) {
            if (st.bState != DFU_STATE_dfuDNBUSY) {
                std::fprintf(stderr, "state(%u) = %s, status(%u) = %s\n", st.bState,
                             dfu_state_to_string(st.bState), st.bStatus, dfu_status_to_string(st.bStatus));
                DFU_LOG_AS(log, kName, "Wrong state after command \"%s\" download", name);
            }
            // A mass erase reported with a 100 ms poll timeout waits 35000 ms instead.
            if (command == MASS_ERASE && st.bwPollTimeout == 100) {
                st.bwPollTimeout = kMassEraseTimeoutMs;
                std::printf("Setting timeout to 35 seconds\n");
            }
        }
        have_timeout = true;
        timeout = st.bwPollTimeout;
        if (!bound.wait(st.bwPollTimeout)) {
            DFU_LOG_AS(log, kName, "Device stuck after special command request");
            return LIBUSB_ERROR_TIMEOUT;
        }
        // READ_UNPROTECT returns after the first wait, with no further polls and no final state
        // check.
        if (command == READ_UNPROTECT) return sent < 0 ? sent : r;
        // zero_polls counts consecutive answers with a zero timeout; reaching 100 logs once and
        // does not end the loop.
        if (st.bwPollTimeout != 0) {
            zero_polls = 0;
        } else if (++zero_polls == kStuckPolls) {
            DFU_LOG_AS(log, kName, "Device stuck after special command request");
        }
        if (st.bState != DFU_STATE_dfuDNBUSY) break;
    }

    if (st.bStatus != DFU_STATUS_OK || st.bState != DFU_STATE_dfuDNLOAD_IDLE) {
        DFU_LOG_AS(log, kName, "%s not correctly executed", name);
        return LIBUSB_ERROR_IO;
    }
    // On success, r is the result of the last GETSTATUS request.
    return sent < 0 ? sent : r;
}
