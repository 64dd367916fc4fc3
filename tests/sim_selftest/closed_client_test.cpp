// What a closed file of a device node held: as the kernel does, its claims
// go with it as it closes, also when it was closed without releasing them
// (a process killed while it held the interface, even within a request).
#include <fcntl.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>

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

TEST_F(SimTest, ClaimOfAClosedFileIsReleased) {
    auto& dev = plug(sim::CameraConfig::dfu_camera(), {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    {
        zelm::sys::UniqueFd other = claim_on_own_file(dev);
        // While the other file is open, its claim holds.
        EXPECT_EQ(libusb_claim_interface(h.get(), 0), LIBUSB_ERROR_BUSY);
    }  // closed without RELEASEINTERFACE
    EXPECT_EQ(libusb_claim_interface(h.get(), 0), 0);
    std::vector<uint8_t> status(6);
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 0, status), 6);
    EXPECT_EQ(libusb_release_interface(h.get(), 0), 0);
}

// In a child process: claims interface 0 on a file of its own and sends
// GETSTATUS, which does not come back (the test kills the process in it).
[[noreturn]] void claim_then_get_status(const std::string& node) {
    const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    unsigned number = 0;
    if (fd < 0 || ::ioctl(fd, USBDEVFS_CLAIMINTERFACE, &number) != 0) ::_exit(1);
    unsigned char buffer[8 + 6] = {0xA1, 3, 0, 0, 0, 0, 6, 0};
    usbdevfs_urb urb{};
    urb.type = USBDEVFS_URB_TYPE_CONTROL;
    urb.buffer = buffer;
    urb.buffer_length = sizeof buffer;
    ::ioctl(fd, USBDEVFS_SUBMITURB, &urb);
    ::_exit(2);
}

// The process dies while the simulator serves its request, so umockdev's
// answer finds the file closed and umockdev never reads from it again.
TEST_F(SimTest, ClaimOfAProcessKilledWithinARequestIsReleased) {
    auto& dev = plug(sim::CameraConfig::dfu_camera(), {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    std::atomic<pid_t> victim{0};
    const int rule = dev.inject(sim::FaultRule::at(
        sim::Match::request(0xA1, 3), [&](const sim::ControlRequest&, const sim::PassOn& pass_on) {
            for (int i = 0; i < 2000 && victim == 0; ++i) zelm::sys::sleep_ms(1);
            ::kill(victim, SIGKILL);
            siginfo_t info{};
            ::waitid(P_PID, static_cast<id_t>(victim.load()), &info, WEXITED | WNOWAIT);
            return pass_on();
        }));
    const std::string node = dev.devnode();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) claim_then_get_status(node);
    victim = child;
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child ended with " << WEXITSTATUS(status);
    EXPECT_EQ(dev.fired(rule), 1u);
    EXPECT_EQ(libusb_claim_interface(h.get(), 0), 0);
    EXPECT_EQ(libusb_release_interface(h.get(), 0), 0);
}

}  // namespace
}  // namespace simtest
