// The scan against simulated cameras: which search mode decides, the
// device set's NEW ids, MasterMode's package folders, the no-device path,
// the built-in conditions, write protection and the nested rescan.
#include "scan_fixture.h"

#include <fstream>

#include "resource_store.h"
#include "resources/resources.h"
#include "support/firmware_files.h"

using namespace tarnwick;

namespace {

namespace id = zelm::ui::id;

// kOther is the VID written as 1234 in the settings texts below.
constexpr uint16_t kMaker = sim::kSimVendorId;
constexpr uint16_t kOther = 0x1234;

// The package: an image and one source record that names no camera.
void GivePackage(CKestrunDlg& dlg) {
    // The file is built twice: once for the bytes and once for its length.
    dlg.m_Package.SetImage(FirmwareFile(kOther, 0x0001), FirmwareFile(kOther, 0x0001).size());
    // Source is zeroed first, so only its first two words name kOther:0x0001, which no test
    // attaches.
    dlg.m_Package.Source = {};
    dlg.m_Package.Source[0] = kOther;
    dlg.m_Package.Source[1] = 0x0001;
    // Source and destination are both four words long.
    dlg.m_Package.SourceWords = dlg.m_Package.DestinationWords = 4;
}

TEST_F(ScanSim, EachSearchModeTakesPrecedenceOverTheOnesAfterIt) {
    AddCamera(kMaker, 0x0B22);  // the maker's camera: the package's last resort
    AddCamera(kOther, 0x5678);  // named by the device set
    AddCamera(kOther, 0x7777);  // named by a MasterMode package folder
    AddCamera(kOther, 0x8888);  // named by the loaded firmware file
    WriteFile("loaded.sfw", FirmwareFile(kOther, 0x8888));
    WriteFile("packages/p1/fw.sfw", FirmwareFile(kOther, 0x7777));
    // The folder's own setting.ini names its fw.sfw as bin.
    WriteFile("packages/p1/setting.ini", {'[', 'S', 'E', 'T', 'T', 'I', 'N', 'G', ']', '\n', 'b',
                                          'i', 'n', '=', 'f', 'w', '.', 's', 'f', 'w', '\n'});
    WriteFile("set.sfw", FirmwareFile(kOther, 0x5678));
    // All three modes start enabled: the loaded file, a one-entry device set 1234:5678 with
    // set.sfw, and MasterMode with the packages folder.
    WriteSettings(
        "[SETTING]\nbin=loaded.sfw\nFindDeviceInSet=1\n[DEVICE]\nDeviceSetCount=1\nVID_1=1234\n"
        "PID_1=5678\nBIN_1=" +
        (folder_ / "set.sfw").string() +
        "\n[MASTER]\nMasterMode=1\nSourcePath=" + (folder_ / "packages").string() + "\n");
    struct Row {
        const char* mode;
        bool package, set, master;
        uint16_t pid;
    };
    // Each row turns off one more mode from the top, and the expected pid is that of the highest
    // mode still on. For example, the device-set row still has MasterMode and a loaded file, yet
    // expects 0x5678.
    const Row rows[] = {
        {"package", true, true, true, 0x0B22},
        {"device set", false, true, true, 0x5678},
        {"MasterMode", false, false, true, 0x7777},
        {"loaded file", false, false, false, 0x8888},
    };
    RunWith([&] {
        for (const Row& row : rows) {
            OnUi([&] {
                // Without a package, the image is emptied with SetImage({}, 0) so the package no
                // longer decides.
                if (row.package)
                    GivePackage(*dlg_);
                else
                    dlg_->m_Package.SetImage({}, 0);
                dlg_->m_Settings.Set(option::FindDeviceInSet, row.set);
                dlg_->m_Settings.Set(option::MasterMode, row.master);
            });
            Scan();
            // Only the package row expects the maker's vendor id; every other mode names a kOther
            // camera.
            EXPECT_EQ(dlg_->m_Device.vid, row.pid == 0x0B22 ? kMaker : kOther) << row.mode;
            EXPECT_EQ(dlg_->m_Device.pid, row.pid) << row.mode;
            // Each row must end in result 0 with a device present, not merely pick the right ids.
            EXPECT_EQ(dlg_->m_LastResult.load(), 0) << row.mode;
            EXPECT_TRUE(dlg_->m_DevicePresent) << row.mode;
        }
    });
}

// Stored as the builder stores an enciphered resource.
std::vector<uint8_t> Enciphered(const std::vector<uint8_t>& plain) {
    // value() turns an encoding failure into an exception that fails the test.
    return EncodeResourceData(plain, static_cast<uint32_t>(plain.size()), true).value();
}

// A program file carrying two firmware slots: 1000 an image that does not
// load (its ids read 0), 1001 a firmware for 0x1234:0x5678.
std::shared_ptr<const zelm::res::ResourceModule> PackageWithSlots(const std::filesystem::path& file) {
    using zelm::res::ResId;
    std::ofstream(file, std::ios::binary) << "program image";
    // 48 bytes of 0x5A make up the image that does not load; good is a real firmware for
    // kOther:0x5678.
    const std::vector<uint8_t> broken(48, 0x5A), good = FirmwareFile(kOther, 0x5678);
    // LEN holds the plain size as four big-endian bytes: 48 becomes {0, 0, 0, 0x30}.
    auto be32 = [](size_t v) {
        return std::vector<uint8_t>{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
    };
    auto update = zelm::res::ResourceUpdate::begin(file);
    EXPECT_TRUE(update);
    // Each slot id 1000 and 1001 gets three named resources: NAME, the enciphered BIN and its LEN.
    const std::tuple<ResId, uint16_t, std::vector<uint8_t>> resources[] = {
        {ResId::named("NAME"), 1000, {'A'}},
        {ResId::named("BIN"), 1000, Enciphered(broken)},
        {ResId::named("LEN"), 1000, be32(broken.size())},
        {ResId::named("NAME"), 1001, {'B'}},
        {ResId::named("BIN"), 1001, Enciphered(good)},
        {ResId::named("LEN"), 1001, be32(good.size())},
    };
    // Each put and the commit are checked, so a failed write shows up here rather than as a
    // missing slot later.
    for (const auto& [type, id, data] : resources) EXPECT_TRUE(update->put(type, id, 0x400, data));
    EXPECT_TRUE(update->commit());
    auto module = zelm::res::ResourceModule::open(file);
    EXPECT_TRUE(module);
    // The opened module is moved into a shared pointer to const, the form LoadResources is given.
    return std::make_shared<const zelm::res::ResourceModule>(std::move(*module));
}

TEST_F(ScanSim, PackageSlotsAreTriedInOrderAndAnUnloadableSlotMatchesNothing) {
    AddCamera(kMaker, 0x0B22);  // what ids 0 would match first
    AddCamera(kOther, 0x5678);
    RunWith([&] {
        OnUi([&] { tarnwick::LoadResources(dlg_->m_Package, PackageWithSlots(folder_ / "tool"), {}); });
        // Both slots must have been read before the scan means anything.
        ASSERT_EQ(dlg_->m_Package.SlotIds.size(), 2u);
        Scan();
        // Slot 1000 reads ids 0 yet must not take the maker's camera, so slot 1001 decides and its
        // image becomes the package image.
        EXPECT_EQ(dlg_->m_Device.pid, 0x5678);
        EXPECT_EQ(dlg_->m_Package.Image().length, FirmwareFile(kOther, 0x5678).size());

        // Nested in an operation, the slots are identified but the image the
        // operation holds stays.
        OnUi([&] { dlg_->m_Package.SetImage(std::vector<uint8_t>(64, 0xEE), 64); });
        const FirmwareImage held = dlg_->m_Package.Image();
        // The ready flag is taken as an operation would take it, and it is released at the end of
        // the body.
        ASSERT_TRUE(dlg_->TryTakeReady());
        // ScanNested runs on its own thread, as inside an operation.
        std::thread operation([&] { dlg_->ScanNested(); });
        operation.join();
        EXPECT_EQ(dlg_->m_Device.pid, 0x5678);
        // The same buffer pointer shows the held image was not replaced, even though the slots
        // were identified.
        EXPECT_EQ(dlg_->m_Package.Image().buffer, held.buffer);
        dlg_->ReleaseReady();
    });
}

TEST_F(ScanSim, DeviceSetEntryMatchesTheNewIdsOfAnUpdatedDevice) {
    // The camera already reports the updated ids 0x5679 and BCD 0x0200.
    AddCamera(kOther, 0x5679, 0x0200);
    WriteFile("set.sfw", FirmwareFile(kOther, 0x5679, 0x0200));
    // The entry's old ids 1234:5678 do not match the camera; only NEW_VID, NEW_PID and NEW_BCD do.
    // The values are written as hex digits without a prefix.
    WriteSettings(
        "[SETTING]\nFindDeviceInSet=1\n[DEVICE]\nDeviceSetCount=1\nVID_1=1234\nPID_1=5678\n"
        "NEW_VID_1=1234\nNEW_PID_1=5679\nNEW_BCD_1=0200\nBIN_1=" +
        (folder_ / "set.sfw").string() + "\n");
    RunWith([&] {
        // No Scan call is needed; the start-up scan inside RunWith did the matching.
        EXPECT_EQ(dlg_->m_Device.pid, 0x5679);
        EXPECT_EQ(Count("Newer version already downloaded!\r\n"), 1u);
        // A match through the device set leaves SetMatched on.
        EXPECT_TRUE(dlg_->m_Settings.Has(option::SetMatched));
        // The matched entry's file is kept in memory for the download.
        EXPECT_EQ(dlg_->FileInMemory().length, FirmwareFile(kOther, 0x5679, 0x0200).size());
        // The file's ids come from the matched entry's file.
        EXPECT_EQ(dlg_->m_File.pid, 0x5679);
    });
}

TEST_F(ScanSim, MasterModeNeverTakesAForeignDeviceAndNeverRetries) {
    AddCamera(kOther, 0x5678);  // no package folder names it
    WriteFile("packages/named/sf.sfw", FirmwareFile(kOther, 0x4444));
    WriteFile("packages/broken/sf.sfw", {1, 2, 3});  // loads with ids 0, which would match anything
    std::filesystem::create_directories(folder_ / "packages/empty");
    // SourcePath lists two folders separated by ';'. The first does not exist, so the search goes
    // on to the second.
    WriteSettings("[MASTER]\nMasterMode=1\nSourcePath=" + (folder_ / "missing").string() + ";" +
                  (folder_ / "packages").string() + "\n");
    RunWith([&] {
        // Only "named" names a camera (0x4444); "broken" and "empty" must not match, so no device
        // is taken.
        EXPECT_FALSE(dlg_->m_DevicePresent);
        // This is 6, the same result the no-device test ends in.
        EXPECT_EQ(dlg_->m_LastResult.load(), 6);
        EXPECT_EQ(Count("0x1234/0x4444 Not found, next"), 1u);
        // A MasterMode miss prints no retry line, unlike the plain no-device scan.
        EXPECT_EQ(Count(" *SCAN RETRY*"), 0u);
        EXPECT_EQ(Count("No Device.\r\n"), 1u);
    });
}

TEST_F(ScanSim, NoDeviceGivesReadyBackAndKeepsTheSettingsBits) {
    RunWith([&] {
        EXPECT_TRUE(dlg_->IsReady());
        EXPECT_FALSE(dlg_->m_DevicePresent);
        EXPECT_EQ(dlg_->m_LastResult.load(), 6);
        // With no camera at all, the start-up scan prints the retry line once.
        EXPECT_EQ(Count(" *SCAN RETRY*"), 1u);
        OnUi([&] {
            // These bits are set by hand so the next scan shows which ones it clears and which it
            // keeps.
            dlg_->m_Settings.Set(option::SetMatched, true);
            dlg_->m_Settings.Set(option::SaveHash, true);
            dlg_->m_CfuDeviceMode = true;  // left from an earlier scan
        });
        Scan();
        EXPECT_TRUE(dlg_->IsReady());
        EXPECT_NE(dlg_->Queue().CurrentAction(), kActionScan);  // the worker may run the scan's 10 by now
        EXPECT_FALSE(dlg_->m_CfuDeviceMode);
        EXPECT_FALSE(dlg_->m_Settings.Has(option::SetMatched));
        EXPECT_TRUE(dlg_->m_Settings.Has(option::SaveHash));
        // NoMixCode is expected on after the scan, although the test never set it.
        EXPECT_TRUE(dlg_->m_Settings.Has(option::NoMixCode));
        std::string vid;
        OnUi([&] { vid = view_.text(id::kDeviceVid); });
        // With no device, the VID static shows six underscores.
        EXPECT_EQ(vid, "______");
        EXPECT_TRUE(dlg_->m_DeviceProduct.empty());  // the handle holds no strings
        // A search that tries no device at all (an empty device set) after
        // an earlier success still ends in "Device not found".
        OnUi([&] {
            dlg_->m_Settings.Set(option::FindDeviceInSet, true);
            // An empty device set means no device is tried. LastResult is reset to 0 first, so a 6
            // can only come from this scan.
            dlg_->m_Settings.DeviceSetCount = 0;
            dlg_->m_LastResult = 0;
        });
        Scan();
        EXPECT_EQ(dlg_->m_LastResult.load(), 6);
    });
}

TEST_F(ScanSim, FoundCameraShowsItsLineIdsAndFacts) {
    sim::Camera& cam = AddCamera(kOther, 0x5678, 0x0102);
    // The camera state is changed before RunWith, so the start-up scan reads it.
    cam.with_state([](sim::CameraState& s) {
        s.xu.ic_type = 0x70;
        s.xu.gpio[0] = 0x00;  // CheckWriteProtected: protected
        s.xu.device_hash.fill(0xAB);
    });
    WriteSettings("[SETTING]\nShowSub=1\n");
    RunWith([&] {
        EXPECT_TRUE(dlg_->m_WriteProtected);
        EXPECT_EQ(dlg_->m_Device.bcd, 0x0102);
        EXPECT_EQ(dlg_->m_Device.sub, 0x1234u);  // sub-version bytes 12 34
        EXPECT_EQ(dlg_->m_FlashTypeName, "SIMFLASH 8M");
        EXPECT_EQ(dlg_->m_DeviceHash[0], 0xAB);
        // The product comes from AddCamera in decimal: 0x5678 is 22136.
        EXPECT_EQ(dlg_->m_DeviceProduct, "Cam " + std::to_string(0x5678));
        std::vector<std::string> shown;
        std::string line;
        OnUi([&] {
            for (int c : {id::kDeviceVid, id::kDevicePid, id::kDeviceBcd, id::kDeviceSub, id::kWriteProtect})
                shown.push_back(view_.text(c));
            line = view_.list_item(id::kDeviceList, 0);
        });
        EXPECT_EQ(shown,
                  (std::vector<std::string>{"0x1234", "0x5678", "0x0102", "0x1234", "Write Protect : ON"}));
        // The leading '#' goes with the known protection state; the trailing space follows the
        // product.
        EXPECT_EQ(line, "#Cam 22136 ");  // the protection is known
        // At this point only the start-up scan has run, and it printed the warning three times.
        EXPECT_EQ(Count("## Warning : WP !! ##\r\n"), 3u);
        EXPECT_EQ(Count(": 0x1234 / 0x5678 / 0x0102 / 0x1234 "), 1u);
        // ReversedWP reads the same camera the other way round.
        OnUi([&] { dlg_->m_Settings.ReversedWP = true; });
        Scan();
        EXPECT_FALSE(dlg_->m_WriteProtected);
        // The three unprotected lines come from this second scan alone.
        EXPECT_EQ(Count("## Device is Unprotected ##\r\n"), 3u);
    });
}

// The view asks the dialog for the statics' colours as it paints them: the
// file column red where it differs from the camera, "Write Protect" red
// when protected and blue when not.
TEST_F(ScanSim, IdentityStaticsArePaintedInTheColoursOfTheCameraAndTheFile) {
    sim::Camera& cam = AddCamera(kOther, 0x5678, 0x0102);
    cam.with_state([](sim::CameraState& s) {
        s.xu.ic_type = 0x70;
        s.xu.gpio[0] = 0x00;  // CheckWriteProtected: protected
    });
    WriteFile("newer.sfw", FirmwareFile(kOther, 0x5678, 0x0103));
    WriteFile("same.sfw", FirmwareFile(kOther, 0x5678, 0x0102));
    WriteFile("other.sfw", FirmwareFile(0x4321, 0x5678, 0x0102));
    WriteSettings("[SETTING]\nShowSub=1\nbin=" + (folder_ / "newer.sfw").string() + "\n");
    // Colours are in the headless view's form. A nullopt expectation means the view reported no
    // text colour for that static.
    constexpr zelm::ui::Colour kRed = 0x0000FF, kBlue = 0xFF2300;
    struct Row {
        const char* file;
        bool reversed_wp;
        std::optional<zelm::ui::Colour> vid, pid, bcd, protect;
    };
    // newer differs in BCD (0x0103 against 0x0102), same differs in nothing, and other differs in
    // VID (0x4321). Only the last row sets ReversedWP, which turns "Write Protect" from red to
    // blue.
    const Row rows[] = {
        {"newer.sfw", false, std::nullopt, std::nullopt, kRed, kRed},
        {"same.sfw", false, std::nullopt, std::nullopt, std::nullopt, kRed},
        {"other.sfw", true, kRed, std::nullopt, std::nullopt, kBlue},
    };
    RunWith([&] {
        for (const Row& row : rows) {
            OnUi([&] {
                dlg_->m_Settings.ReversedWP = row.reversed_wp;
                // The file is loaded first and then scanned, so the comparison is between this
                // row's file and the camera.
                dlg_->LoadBinInfo((folder_ / row.file).string());
            });
            Scan();
            std::vector<std::string> calls;
            std::optional<zelm::ui::Colour> vid, pid, bcd, sub, protect;
            uint32_t file_sub = 0, device_sub = 0;
            OnUi([&] {
                // The calls are read and the list is cleared on the UI thread, so each row sees
                // only the paints after its own scan.
                calls = view_.calls();
                vid = view_.painted_text_colour(id::kFileVid);
                pid = view_.painted_text_colour(id::kFilePid);
                bcd = view_.painted_text_colour(id::kFileBcd);
                sub = view_.painted_text_colour(id::kFileSub);
                protect = view_.painted_text_colour(id::kWriteProtect);
                file_sub = dlg_->m_File.sub;
                device_sub = dlg_->m_Device.sub;
                view_.clear_calls();
            });
            EXPECT_EQ(vid, row.vid) << row.file;
            EXPECT_EQ(pid, row.pid) << row.file;
            EXPECT_EQ(bcd, row.bcd) << row.file;
            // The row gives no expected sub colour; it is red exactly when the file's sub differs
            // from the camera's.
            EXPECT_EQ(sub, file_sub != device_sub ? std::optional(kRed) : std::nullopt) << row.file;
            EXPECT_EQ(protect, row.protect) << row.file;
            // Every identity static was painted (asked) after the scan.
            for (int c : {id::kFileVid, id::kFilePid, id::kFileBcd, id::kFileSub, id::kWriteProtect})
                EXPECT_TRUE(HasCall(calls, "ctl_colour " + std::to_string(c) + " ")) << row.file << " " << c;
        }
    });
}

TEST_F(ScanSim, BuiltInConditionsDecideWhetherThePackageMayFlashTheDevice) {
    sim::Camera& cam = AddCamera(kMaker, 0x0B22, 0x0100);
    cam.with_state([](sim::CameraState& s) {
        // All gpio bytes are zero, so protection reads on and bit 0x02 of gpio[0] starts clear.
        s.xu.ic_type = 0x74;
        s.xu.gpio = {0x00, 0x00, 0, 0};
    });
    struct Row {
        const char* name;
        std::vector<uint16_t> conditions;
        int32_t result;
        bool passed;
        const char* line;
    };
    // Conditions are counted in words, and the two four-word records differ only in their third
    // word. No words at all accept the device without a condition line.
    const Row rows[] = {
        {"no condition words", {}, 0, true, nullptr},
        {"a record that passes", {0x0200, 0, 4, 0}, 0, true, "Match conditions\r\n"},
        {"no record passes", {0x0200, 0, 0, 0}, 3, false, "Condition not match\r\n"},
    };
    RunWith([&] {
        for (const Row& row : rows) {
            OnUi([&] {
                GivePackage(*dlg_);
                dlg_->m_Package.Conditions = {};
                std::copy(row.conditions.begin(), row.conditions.end(), dlg_->m_Package.Conditions.begin());
                // ConditionCount is the number of words copied, not the number of records.
                dlg_->m_Package.ConditionCount = row.conditions.size();
            });
            // O_O is counted before each scan so each row is checked by its own increase.
            const size_t unprotects = Count("O_O\r\n");
            Scan();
            // When no record passes, the result is 3 and the scan is not passed.
            EXPECT_EQ(dlg_->m_LastResult.load(), row.result) << row.name;
            EXPECT_EQ(dlg_->m_ScanPassed.load(), row.passed) << row.name;
            if (row.line) {
                EXPECT_EQ(Count(row.line), 1u) << row.name;
            }
            // Accepted: the flash is made writable through the raw control.
            EXPECT_EQ(Count("O_O\r\n"), unprotects + (row.passed ? 1 : 0)) << row.name;
        }
        // After the rows, gpio[0] must have bit 0x02 set by the unprotect step, since it started
        // at 0x00.
        uint8_t gpio0 = 0;
        cam.with_state([&](sim::CameraState& s) { gpio0 = s.xu.gpio[0]; });
        EXPECT_EQ(gpio0 & 0x02, 0x02);
    });
}

TEST_F(ScanSim, NestedRescanLeavesReadyAndTheOperationsBuffersAlone) {
    AddCamera(kOther, 0x5678);
    WriteFile("set.sfw", FirmwareFile(kOther, 0x5678));
    WriteSettings("[SETTING]\nFindDeviceInSet=1\n[DEVICE]\nDeviceSetCount=1\nVID_1=1234\nPID_1=5678\nBIN_1=" +
                  (folder_ / "set.sfw").string() + "\n");
    RunWith([&] {
        // The start-up scan matched the device set and keeps that entry's file in memory.
        const FirmwareImage held = dlg_->FileInMemory();
        ASSERT_FALSE(held.empty());
        // An operation holds the ready flag and runs as action 4.
        ASSERT_TRUE(dlg_->TryTakeReady());
        // kActionDownload is set as the current action while ready is held.
        dlg_->Queue().SetCurrentAction(kActionDownload);
        const std::filesystem::path path = dlg_->m_Settings.FirmwarePath;
        // The banner count before the nested scan is the baseline for the checks below.
        const size_t scans = Count("===== Scan =====");

        // The Scan button meanwhile only queues a scan.
        OnUi([&] { dlg_->OnBnClickedScan(); });
        // With ready held, the click only queues a scan and prints no banner.
        EXPECT_TRUE(dlg_->IsActionQueued(kActionScan));
        EXPECT_EQ(Count("===== Scan ====="), scans);

        // The nested scan runs on its own thread while ready is still held.
        std::thread operation([&] { dlg_->ScanNested(); });
        operation.join();
        EXPECT_EQ(Count("===== Scan ====="), scans + 1);
        EXPECT_TRUE(dlg_->m_DevicePresent);
        EXPECT_EQ(dlg_->m_Device.pid, 0x5678);
        // The nested scan prints its banner and finds the camera, but leaves ready held, the
        // current action, the file buffer and FirmwarePath untouched.
        EXPECT_FALSE(dlg_->IsReady());
        EXPECT_EQ(dlg_->Queue().CurrentAction(), kActionDownload);
        EXPECT_EQ(dlg_->FileInMemory().buffer, held.buffer);
        EXPECT_EQ(dlg_->m_Settings.FirmwarePath, path);

        // Only after the action is cleared and ready is released can the queued scan run.
        dlg_->Queue().SetCurrentAction(0);
        dlg_->ReleaseReady();
        // The queued scan runs now and takes a new copy of the file.
        ASSERT_TRUE(WaitFor([&] { return Count("===== Scan =====") == scans + 2 && dlg_->IsReady(); }));
        // The queued scan loaded the file again, so the buffer pointer changes.
        EXPECT_NE(dlg_->FileInMemory().buffer, held.buffer);
    });
}

}  // namespace
