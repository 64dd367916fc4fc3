/*
 * Asks logind over the system bus for a "sleep:idle" inhibitor lock in block mode and keeps the
 * descriptor the reply carries. The lock lasts while that descriptor stays open. Every failure
 * leaves fd_ empty.
 */
#include "keep_awake.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace zelm::sys {

namespace {

struct BusRef {
    sd_bus* bus = nullptr;
    ~BusRef() { sd_bus_flush_close_unref(bus); }
};

struct MessageRef {
    sd_bus_message* m = nullptr;
    ~MessageRef() { sd_bus_message_unref(m); }
};

}  // namespace

KeepAwake::KeepAwake(const char* why) {
    BusRef bus;
    // Without a system bus, the object stays inactive.
    if (sd_bus_open_system(&bus.bus) < 0) return;
    MessageRef reply;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_call_method(bus.bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply.m, "ssss",
                               "sleep:idle", "zelm-dfu", why ? why : "", "block");
    sd_bus_error_free(&error);
    if (r < 0) return;
    int fd = -1;
    // A reply without a valid descriptor also leaves the object inactive.
    if (sd_bus_message_read(reply.m, "h", &fd) < 0 || fd < 0) return;
    // The reply owns its descriptor; keep a duplicate for our lifetime.
    fd_.reset(fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

KeepAwake::~KeepAwake() = default;

}  // namespace zelm::sys
