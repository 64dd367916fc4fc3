// What a closed file of a device node held: as the kernel does, its claims
// go with it, also when it was closed without releasing them (a process
// killed while it held the interface).
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "sim_fixture.h"
#include "system/system.h"
#include "system/unique_fd.h"

namespace simtest {
namespace {

// Claims interface 0 on a file of its own, through the node as libusb does.
zelm::sys::UniqueFd claim_on_own_file(const sim::UsbDevice& dev) {
    zelm::sys::UniqueFd fd(::open(dev.devnode().c_str(), O_RDWR | O_CLOEXEC));
    EXPECT_TRUE(fd);
    unsigned number = 0;
    EXPECT_EQ(::ioctl(fd.get(), USBDEVFS_CLAIMINTERFACE, &number), 0);
    return fd;
}

// The result of claiming interface 0 through h, retried for up to two
// seconds while it is busy (the simulator learns of a closed file a little
// after it closed).
int claim_when_free(libusb_device_handle* h) {
    int r = LIBUSB_ERROR_BUSY;
    for (int i = 0; i < 400 && r == LIBUSB_ERROR_BUSY; ++i) {
        if (i > 0) zelm::sys::sleep_ms(5);
        r = libusb_claim_interface(h, 0);
    }
    return r;
}

TEST_F(SimTest, ClaimOfAClosedFileIsReleased) {
    auto& dev = plug(sim::CameraConfig::dfu_camera(), {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    {
        zelm::sys::UniqueFd other = claim_on_own_file(dev);
        // While the other file is open, its claim holds.
        EXPECT_EQ(libusb_claim_interface(h.get(), 0), LIBUSB_ERROR_BUSY);
    }  // closed without RELEASEINTERFACE
    EXPECT_EQ(claim_when_free(h.get()), 0);
    std::vector<uint8_t> status(6);
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 0, status), 6);
    EXPECT_EQ(libusb_release_interface(h.get(), 0), 0);
}

}  // namespace
}  // namespace simtest
