// The scan's CFU fallback with a simulated CFU device and no DFU camera.
#include "app/dialog/dialog_fixture.h"
#include "cfu_device.h"

using namespace tarnwick;

namespace {

TEST_F(DialogFixture, NoDfuDeviceFallsBackToACfuCamera) {
    zelm::sim::SimHidBus hid;
    hid.add_device();  // vendor 0xCF00, product 0x0001
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        EXPECT_TRUE(dlg_->m_CfuDeviceMode);
        EXPECT_TRUE(dlg_->m_DevicePresent);
        EXPECT_EQ(dlg_->m_LastResult.load(), 0);
        EXPECT_EQ(dlg_->m_Device.vid, 0xCF00);
        EXPECT_EQ(dlg_->m_Device.pid, 0x0001);
        std::string line, pane;
        OnUi([&] {
            line = view_.list_item(zelm::ui::id::kDeviceList, 0);
            pane = view_.pane_text(zelm::ui::id::kMainPane);
        });
        EXPECT_EQ(line, "CFU:CF00/0001/0000");
        EXPECT_NE(pane.find("CFU device connected.\r\n\t0xCF00 / 0x0001 / 0x0000 "), std::string::npos);
        view_.request_close();
    });
}

}  // namespace
