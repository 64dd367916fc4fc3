// A plain USB hub as the bus's root hubs and intermediate hubs: hub-class
// descriptors, GET_DESCRIPTOR and GET_STATUS; every other request stalls.
#pragma once

#include "sim/device_model.h"

namespace sim {

class Hub final : public DeviceModel {
public:
    explicit Hub(bool root) : root_(root) {}
    Enumeration enumerate() override;
    Reply control(const ControlRequest& request) override;
    ResetOutcome reset() override { return ResetOutcome::Stay; }

private:
    bool root_;
};

}  // namespace sim
