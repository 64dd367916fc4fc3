// The simulated camera: a DeviceModel that answers setup packets from plain
// C++ state (CameraState) through a request table (request_table.h).
//
// Behaviour:
//   - Descriptors, strings (with LANGID list) and the DFU functional
//     descriptor of the current personality (CameraConfig), served by
//     GET_DESCRIPTOR exactly as held (odd and truncated ones included).
//   - Run-time mode: DFU_DETACH moves appIDLE -> appDETACH; a USB reset then
//     re-enumerates the camera in DFU mode (its DFU personality and ids).
//     With bitWillDetach the camera re-enumerates right after DETACH.
//   - DFU mode: GETSTATUS, GETSTATE, CLRSTATUS, ABORT (dfu_state.h); a USB
//     reset after manifestation (or always, with
//     reset_in_dfu_returns_to_runtime) re-enumerates it in run-time mode.
//   - Vendor requests 0x1A (selectors 0xF2 info block, 0x80/0x81 two random
//     key bytes, 0x00 firmware status, 0xC0 message FIFO) and 0x1B (key
//     token check: seed ^ key0 ^ key1, a wrong token is stalled; any other
//     wValue sets the firmware status).
//
// Threading: every public method is thread-safe (one mutex per camera); the
// bus calls the DeviceModel methods on its own threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "sim/camera_config.h"
#include "sim/camera_state.h"
#include "sim/device_model.h"
#include "sim/request_table.h"

namespace sim {

class Camera final : public DeviceModel {
public:
    explicit Camera(CameraConfig config = CameraConfig::runtime_camera());

    Enumeration enumerate() override;
    Reply control(const ControlRequest& request) override;
    ResetOutcome reset() override;
    void disconnected() override;

    Mode mode() const;
    void push_message(std::string text);  // queued for the 0xC0 FIFO
    size_t pending_messages() const;
    bool handshake_accepted() const;
    unsigned tokens_refused() const;
    uint8_t fw_status() const;
    DfuState dfu_state() const;

    // Runs f(CameraState&) under the camera's lock.
    template <class F>
    auto with_state(F&& f) {
        std::lock_guard<std::mutex> lock(mu_);
        return f(state_);
    }
    // Runs f(CameraTables&) under the camera's lock (to add or replace handlers).
    template <class F>
    auto with_tables(F&& f) {
        std::lock_guard<std::mutex> lock(mu_);
        return f(tables_);
    }

private:
    mutable std::mutex mu_;
    CameraState state_;
    CameraTables tables_;
};

// The role of interface `number` (current alternate setting) in the state's
// current configuration; Role::Other when there is none.
Role interface_role(const CameraState& s, uint8_t number);

// Descriptor bytes of the current personality, as held.
std::vector<uint8_t> device_descriptor(const CameraState& s);
std::vector<std::vector<uint8_t>> configuration_descriptors(const CameraState& s);
std::vector<uint8_t> functional_descriptor(const CameraState& s);  // bLength bytes
// String descriptor `index` as held; nullopt when the camera has none.
std::optional<std::vector<uint8_t>> string_descriptor(const CameraState& s, uint8_t index);

}  // namespace sim
