// Injected faults reach libusb as the errors the simulator promises, and the
// device stays usable (or gone) afterwards as a real one would.
#include <chrono>

#include "sim/faults.h"
#include "sim_fixture.h"
#include "system/system.h"

namespace simtest {
namespace {

// Injects fault rules into a DFU camera's requests and checks what libusb returns, what the
// request log records, and how the device behaves after the rule has acted. A rule pairs a Match
// on the request with an action such as stall, short answer, timeout, vanish or a rewrite of the
// model's reply, and fired() counts its acts. kGetStatus matches the class-interface-in request 3
// that most tests use.
const sim::Match kGetStatus = sim::Match::request(0xA1, 3);

// One camera per fault kind, each on its own port; every GETSTATUS here uses a 300 ms timeout, so
// the timeout case must take at least 250 ms and under 2 s.
TEST_F(SimTest, EachFaultKindGivesItsLibusbError) {
    struct Case {
        const char* name;
        sim::FaultAction action;
        int result;
        sim::Outcome outcome;
    };
    const Case cases[] = {
        {"stall", sim::fault::stall(), LIBUSB_ERROR_PIPE, sim::Outcome::Stall},
        {"short", sim::fault::short_answer(4), 4, sim::Outcome::Ack},
        {"timeout", sim::fault::timeout(), LIBUSB_ERROR_TIMEOUT, sim::Outcome::Timeout},
        {"vanish", sim::fault::vanish(), LIBUSB_ERROR_NO_DEVICE, sim::Outcome::Vanished},
    };
    uint8_t port = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& dev = plug(sim::CameraConfig::dfu_camera(), {1, {port++}});
        const uint8_t address = dev.device_number();
        Handle h = open(dev);
        ASSERT_TRUE(h);
        const int rule = dev.inject(sim::FaultRule::at(kGetStatus, c.action));

        std::vector<uint8_t> status(6);
        zelm::sys::SteadyClock clock;
        const uint64_t start = clock.now_ms();
        EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 0, status, 300), c.result);
        const uint64_t elapsed = clock.now_ms() - start;
        EXPECT_EQ(dev.fired(rule), 1u);
        const auto log = dev.log().controls(kGetStatus);
        ASSERT_EQ(log.size(), 1u);
        // The log marks the request with the fault's outcome and as injected, not as the model's
        // own answer.
        EXPECT_EQ(log[0].outcome, c.outcome);
        EXPECT_TRUE(log[0].injected);

        // A second GETSTATUS shows what is left after the rule's single act.
        const int next = control(h.get(), 0xA1, 3, 0, 0, status, 300);
        if (c.outcome == sim::Outcome::Vanished) {
            EXPECT_EQ(next, LIBUSB_ERROR_NO_DEVICE);
            EXPECT_EQ(libusb_claim_interface(h.get(), 0), LIBUSB_ERROR_NO_DEVICE);
            EXPECT_FALSE(dev.present());
            EXPECT_TRUE(sim::wait_until_gone(*ctx, 1, address));
        } else {
            // The rule acted once; the device answers normally again.
            EXPECT_EQ(next, 6);
            EXPECT_EQ(status[4], 2);  // dfuIDLE
        }
        if (c.outcome == sim::Outcome::Timeout) {
            EXPECT_GE(elapsed, 250u);
            EXPECT_LT(elapsed, 2000u);
        }
    }
}

TEST_F(SimTest, RuleActsOnTheNthMatchingRequestOnly) {
    auto& dev = plug(sim::CameraConfig::dfu_camera(), {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    // Here the rule acts on the second and third matching GETSTATUS only; the first and fourth
    // pass, so fired is 2.
    const int rule = dev.inject(sim::FaultRule::at(kGetStatus, sim::fault::stall(), 2, 2));
    std::vector<uint8_t> buf(6), state(1);
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 0, buf), 6);
    EXPECT_EQ(control(h.get(), 0xA1, 5, 0, 0, state), 1);  // GETSTATE does not count
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 0, buf), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 0, buf), LIBUSB_ERROR_PIPE);
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 0, buf), 6);
    EXPECT_EQ(dev.fired(rule), 2u);

    // A match on wValue picks one selector of a request.
    dev.inject(sim::FaultRule::at(sim::Match::request(0x80, 6, 0x0303), sim::fault::stall(), 1, 0));
    std::vector<uint8_t> text(255);
    EXPECT_EQ(control(h.get(), 0x80, 6, 0x0303, 0x0409, text), LIBUSB_ERROR_PIPE);
    // String 2 answers with more than its two header bytes.
    EXPECT_GT(control(h.get(), 0x80, 6, 0x0302, 0x0409, text), 2);
    EXPECT_EQ(control(h.get(), 0x80, 6, 0x0303, 0x0409, text), LIBUSB_ERROR_PIPE);
}

// The rewrite callback edits the model's reply before it is sent: status becomes errCHECK_ERASED
// (5) and state dfuERROR (10), and the length stays 6.
TEST_F(SimTest, RewriteEditsTheModelsAnswer) {
    auto& dev = plug(sim::CameraConfig::dfu_camera(), {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    dev.inject(sim::FaultRule::at(kGetStatus, sim::fault::rewrite([](sim::Reply& r) {
                                      r.data[0] = static_cast<uint8_t>(sim::DfuStatus::errCHECK_ERASED);
                                      r.data[4] = static_cast<uint8_t>(sim::DfuState::dfuERROR);
                                  })));
    std::vector<uint8_t> buf(6);
    ASSERT_EQ(control(h.get(), 0xA1, 3, 0, 0, buf), 6);
    EXPECT_EQ(buf[0], 5);
    EXPECT_EQ(buf[4], 10);
}

// Unplugging with an interface claimed: the open handle fails with LIBUSB_ERROR_NO_DEVICE, the
// address leaves libusb's list and the log holds no GETSTATUS.
TEST_F(SimTest, UnplugEndsOpenHandles) {
    auto& dev = plug(sim::CameraConfig::dfu_camera(), {1, {1}});
    const uint8_t address = dev.device_number();
    Handle h = open(dev);
    ASSERT_TRUE(h);
    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);
    bus.unplug(dev);
    EXPECT_FALSE(dev.present());
    std::vector<uint8_t> buf(6);
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 0, buf), LIBUSB_ERROR_NO_DEVICE);
    EXPECT_TRUE(sim::wait_until_gone(*ctx, 1, address));
    EXPECT_EQ(dev.log().count(kGetStatus), 0u);  // never reached the device
}

// Two GETSTATUS requests time out after 100 ms each; the handle then serves GETSTATE and a normal
// GETSTATUS, so it keeps working after the timeouts.
TEST_F(SimTest, TimedOutTransferIsDiscardedAndTheHandleGoesOn) {
    auto& dev = plug(sim::CameraConfig::dfu_camera(), {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    dev.inject(sim::FaultRule::at(kGetStatus, sim::fault::timeout(), 1, 2));
    std::vector<uint8_t> buf(6);
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 0, buf, 100), LIBUSB_ERROR_TIMEOUT);
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 0, buf, 100), LIBUSB_ERROR_TIMEOUT);
    std::vector<uint8_t> state(1);
    EXPECT_EQ(control(h.get(), 0xA1, 5, 0, 0, state), 1);
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 0, buf), 6);
}

}  // namespace
}  // namespace simtest
