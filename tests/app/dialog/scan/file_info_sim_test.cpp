// The firmware file information with a simulated camera attached: a plain
// image, a dual-descriptor image under both GPIO choices, and .smt pairs.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>

#include "fileinfo/descriptor_signature.h"
#include "scan_fixture.h"
#include "support/fifo_wait.h"
#include "support/firmware_files.h"
#include "support/planted_files.h"
#include "support/scoped_temp_dir.h"
#include "support/temp_folder.h"

using namespace tarnwick;

namespace {

namespace id = zelm::ui::id;

// The vendor id shared by the simulated camera, every descriptor and every suffix here, so the
// file's vendor always matches the device's and only the product and bcd vary from row to row.
constexpr uint16_t kVid = 0x1234;

// Builds the device-descriptor signature followed by vid, pid and bcd, each stored low byte first:
// pid 0x0A01 appends 0x01 then 0x0A, so the result is six bytes longer than the signature.
std::vector<uint8_t> Descriptor(uint16_t pid, uint16_t bcd) {
    std::vector<uint8_t> d(kDeviceDescriptorSignature.begin(), kDeviceDescriptorSignature.end());
    for (uint16_t v : {kVid, pid, bcd}) {
        d.push_back(static_cast<uint8_t>(v));
        d.push_back(static_cast<uint8_t>(v >> 8));
    }
    return d;
}

// The first `count` of the descriptors for 0x0A01/0x0101 at 0x1100 and
// 0x0A02/0x0102 at 0x1180.
std::vector<uint8_t> DescriptorImage(size_t count) {
    // An 8 KiB zeroed image with both descriptor slots placed past 0x1000, where the descriptor
    // search begins.
    std::vector<uint8_t> image(0x2000, 0);
    for (auto [at, pid, bcd] : {std::tuple{0x1100, 0x0A01, 0x0101}, std::tuple{0x1180, 0x0A02, 0x0102}}) {
        // The post-decrement lets `count` pick how many slots are written: with 1 the first is
        // written, then `count` is 0 and the loop stops before the second; with 0 nothing is
        // written.
        if (count-- == 0) break;
        const std::vector<uint8_t> d = Descriptor(static_cast<uint16_t>(pid), static_cast<uint16_t>(bcd));
        std::memcpy(image.data() + at, d.data(), d.size());
    }
    // The suffix ids 0x5678/0x0100 are the "file's ids" that the rows expect whenever no
    // descriptor is chosen.
    return with_suffix(image, kVid, 0x5678, 0x0100);
}

std::vector<uint8_t> DualImage() { return DescriptorImage(2); }

// A firmware of family '<' without partitions: its .smt must repeat the
// first 4096 bytes.
std::vector<uint8_t> FamilyImage() {
    std::vector<uint8_t> image = pattern(0x2000, 9);
    image[2] = '<';
    image[13] = 0;
    image[517] = 0;
    return with_suffix(image, kVid, 0x5678, 0x0100);
}

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty vector.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Each row loads one file (and an optional companion) into the dialog, then checks the identity
// taken from it, whether a patched copy replaced the firmware path, and how a .smt mismatch was
// reported.
TEST_F(ScanSim, FileInformationTable) {
    sim::Camera& cam = AddCamera(kVid, 0x5678);
    const std::vector<uint8_t> family = FamilyImage();
    std::vector<uint8_t> other_smt = family;
    // Flipping one byte is enough for the companion to differ from the .sfw, while keeping its
    // size.
    other_smt[100] ^= 0xFF;
    struct Row {
        const char* name;
        std::vector<uint8_t> file;
        uint8_t gpio0;
        std::optional<std::pair<const char*, std::vector<uint8_t>>> smt;  // companion name, bytes
        uint16_t pid, bcd;
        bool dual, smt_error;
        enum Variant { File, CommandLine, NoDevice, Package } variant = File;
    };
    const Row rows[] = {
        {"plain", FirmwareFile(kVid, 0x5678, 0x0105), 0x02, {}, 0x5678, 0x0105, false, false},
        {"one descriptor: not dual, the file's ids",
         DescriptorImage(1),
         0x02,
         {},
         0x5678,
         0x0100,
         false,
         false},
        {"dual, GPIO 2 clear: second descriptor", DualImage(), 0x02, {}, 0x0A02, 0x0102, true, false},
        {"dual, GPIO 2 set: first descriptor", DualImage(), 0x06, {}, 0x0A01, 0x0101, true, false},
        {"dual, no open device: GPIO not read",
         DualImage(),
         0x06,
         {},
         0x0A02,
         0x0102,
         true,
         false,
         Row::NoDevice},
        {"dual package image", DualImage(), 0x06, {}, 0x0A01, 0x0101, true, false, Row::Package},
        {".smt that matches", family, 0x02, std::pair{"fw.smt", family}, 0x5678, 0x0100, false, false},
        {"_smt that differs", family, 0x02, std::pair{"fw_smt.sfw", other_smt}, 0x5678, 0x0100, false, true},
        {".smt that differs, command line: no box", family, 0x02, std::pair{"fw.smt", other_smt}, 0x5678,
         0x0100, false, true, Row::CommandLine},
    };
    // A temp folder that others may write: the patched copy is read through
    // its descriptor, whatever another account puts in the folder.
    const zelm::test::TempFolder temp("file_info_temp");
    ASSERT_FALSE(temp.path().empty());
    ::chmod(temp.path().c_str(), 0777);
    // Every temporary file the dialog makes during the run goes into the world-writable folder
    // above, so the planted replacements below can reach it.
    const zelm::test::ScopedTempDir temp_dir(temp.path());
    RunWith([&] {
        int n = 0;
        for (const Row& row : rows) {
            // A fresh folder per row (row0, row1, …) keeps one row's companion .smt from being
            // found next to a later row's file.
            const std::filesystem::path dir = folder_ / ("row" + std::to_string(n++));
            const std::filesystem::path file = WriteFile(dir / "fw.sfw", row.file);
            if (row.smt) WriteFile(dir / row.smt->first, row.smt->second);
            // The GPIO byte is set before the load reads it: 0x02 and 0x06 differ only in bit 2
            // (0x04), and the rows show bit 2 set picks the first descriptor and bit 2 clear the
            // second.
            cam.with_state([&](sim::CameraState& s) { s.xu.gpio[0] = row.gpio0; });
            // Remembered so rows that must not redirect the download can check the path is
            // unchanged.
            const std::filesystem::path before = dlg_->m_Settings.FirmwarePath;
            // Counting before the load makes the check at the end a per-row difference rather than
            // a running total.
            const size_t errors = Count("The .smt does not match the .sfw file");
            OnUi([&] {
                // Cleared so the message-box check below sees only this row's calls.
                view_.clear_calls();
                dlg_->m_Settings.Set(option::CommandLineMode, row.variant == Row::CommandLine);
                // With the handle finalized the GPIO cannot be read, so this row expects the
                // second descriptor even though its GPIO byte (0x06) would pick the first.
                if (row.variant == Row::NoDevice) DFU_Finalize(&dlg_->m_Handle);
                // The package variant loads from the in-memory image under the name "tmp" instead
                // of a file on disk.
                if (row.variant == Row::Package) dlg_->m_Package.SetImage(row.file, row.file.size());
                dlg_->LoadBinInfo(row.variant == Row::Package ? "tmp" : file.string());
            });
            if (row.variant == Row::Package) {
                // The package image itself carries the chosen ids now.
                const FirmwareImage image = dlg_->m_Package.Image();
                ASSERT_EQ(image.length, row.file.size());
                // The pid sits 14 and 13 bytes from the end, low byte first; after the load it
                // must be the chosen descriptor's pid, not the suffix's 0x5678.
                EXPECT_EQ((*image.buffer)[image.length - 14] | (*image.buffer)[image.length - 13] << 8,
                          row.pid);
                EXPECT_EQ(dlg_->m_Settings.FirmwarePath, before);
                EXPECT_EQ(dlg_->m_File.pid, row.pid) << row.name;
                // Emptying the package image makes the following rows load from their files again.
                OnUi([&] { dlg_->m_Package.SetImage({}, 0); });
                continue;
            }
            // Reopens the device closed by DFU_Finalize so later rows have a handle.
            if (row.variant == Row::NoDevice) Scan();  // open it again for the rows after

            EXPECT_EQ(dlg_->m_FileLoadResult.load(), 0) << row.name;
            EXPECT_TRUE(dlg_->m_FileLoaded) << row.name;
            EXPECT_EQ(dlg_->m_File.vid, kVid) << row.name;
            EXPECT_EQ(dlg_->m_File.pid, row.pid) << row.name;
            EXPECT_EQ(dlg_->m_File.bcd, row.bcd) << row.name;
            EXPECT_EQ(dlg_->m_DualDescriptor, row.dual) << row.name;
            EXPECT_EQ(dlg_->m_MixedCode.load(), row.dual) << row.name;  // NoMixCode is always on
            if (row.dual) {
                // The patched copy, an unnamed file reached through its
                // descriptor, is what the download sends.
                const std::filesystem::path copy = dlg_->m_Settings.FirmwarePath;
                EXPECT_NE(copy, file) << row.name;
                // The path lies under /proc/self/fd, so the copy is reached through an open
                // descriptor rather than a name in the temp folder.
                EXPECT_EQ(copy.parent_path(), "/proc/self/fd") << row.name;
                // Replacing every named file and finding the folder empty shows the copy has no
                // name there; reading it afterwards must still give the patched bytes, not the
                // planted 'P's.
                zelm::test::ReplaceEveryFile(temp.path(), std::string(row.file.size(), 'P'));
                EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << row.name;
                const std::vector<uint8_t> patched = ReadBytes(copy);
                ASSERT_EQ(patched.size(), row.file.size()) << row.name;
                EXPECT_EQ(patched[patched.size() - 14] | patched[patched.size() - 13] << 8, row.pid)
                    << row.name;
                // The CRC over all bytes but the last four must equal the little-endian value
                // stored in those four, so patching the pid also rewrote the checksum.
                EXPECT_EQ(
                    dfu_suffix_crc(patched.data(), patched.size() - 4),
                    static_cast<uint32_t>(patched[patched.size() - 4] | patched[patched.size() - 3] << 8 |
                                          patched[patched.size() - 2] << 16 |
                                          static_cast<uint32_t>(patched[patched.size() - 1]) << 24))
                    << row.name;
                EXPECT_EQ(ReadBytes(file), row.file) << "the original stays as it was: " << row.name;
            } else {
                EXPECT_EQ(dlg_->m_Settings.FirmwarePath, before) << row.name;
            }
            // A mismatching companion logs the message three times per load; a matching or absent
            // one logs nothing.
            EXPECT_EQ(Count("The .smt does not match the .sfw file") - errors, row.smt_error ? 3u : 0u)
                << row.name;
            // The error box appears only for a mismatch outside command-line mode; that row still
            // logs the message.
            EXPECT_EQ(HasCall(view_.calls(), "message_box Error|"),
                      row.smt_error && row.variant != Row::CommandLine)
                << row.name;
        }
    });
}

TEST_F(ScanSim, DropsWhileAnOperationRunsAreIgnoredAndTheHashIsSaved) {
    AddCamera(kVid, 0x5678);
    const std::filesystem::path file = WriteFile("dropped.sfw", FirmwareFile(kVid, 0x5678, 0x0107));
    WriteSettings("[SETTING]\nSaveHash=1\n");
    RunWith([&] {
        // Holding the ready state stands for a running operation, during which a dropped file must
        // change nothing.
        ASSERT_TRUE(dlg_->TryTakeReady());
        view_.drop_files({file.string()});
        // The empty UI task returns only after the queued drop has been handled, so the checks
        // below see its effect.
        OnUi([] {});  // delivered before this
        EXPECT_NE(dlg_->m_File.bcd, 0x0107);
        EXPECT_NE(dlg_->m_Settings.FirmwarePath, file);
        dlg_->ReleaseReady();
        view_.drop_files({file.string()});
        OnUi([] {});  // delivered before this
        EXPECT_EQ(dlg_->m_File.bcd, 0x0107);
        EXPECT_EQ(dlg_->m_Settings.FirmwarePath, file);
        // Loading the dropped file leaves the ready state free again.
        EXPECT_TRUE(dlg_->IsReady());

        OnUi([&] {
            dlg_->m_DeviceHash.fill(0x5C);
            dlg_->OnBnClickedSaveHash();
        });
        // The 32 bytes filled into the device hash are written unchanged to hash.bin in the
        // program folder, and the success line is logged once.
        EXPECT_EQ(ReadBytes(folder_ / "hash.bin"), std::vector<uint8_t>(32, 0x5C));
        EXPECT_EQ(Count("Hash saved : "), 1u);
    });
}

// In a program folder that others may write, a hash.bin that is another
// account's link is not written through, and a FIFO is not waited on.
TEST_F(ScanSim, TheHashIsNotWrittenThroughAnotherAccountsLinkNorIntoAFifo) {
    if (::geteuid() != 0) GTEST_SKIP() << "the link of another account needs root";
    WriteSettings("[SETTING]\nSaveHash=1\n");
    // Opens the program folder to every account, the condition under which a planted hash.bin must
    // be refused.
    std::filesystem::permissions(folder_, std::filesystem::perms::all);
    const std::filesystem::path hash = folder_ / "hash.bin";
    const std::vector<uint8_t> kept{'k', 'e', 'p', 't'};
    const std::filesystem::path target = folder_ / "target";
    RunWith([&] {
        struct Row {
            const char* name;
            std::function<void()> plant;
        };
        const Row rows[] = {
            {"another account's link",
             [&] {
                 std::filesystem::create_symlink(target, hash);
                 ASSERT_EQ(::lchown(hash.c_str(), 65534, 65534), 0);
             }},
            {"a FIFO", [&] { ASSERT_EQ(::mkfifo(hash.c_str(), 0666), 0); }},
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // The target is rewritten each row so a write through the link would show as changed
            // bytes.
            WriteFile(target.filename(), kept);
            // Clears the previous row's plant; create_symlink and mkfifo fail on an existing name.
            std::filesystem::remove(hash);
            row.plant();
            const size_t saved = Count("Hash saved : ");
            // Opening a FIFO for writing blocks until a reader appears, so the save must end
            // without waiting on the planted name.
            EXPECT_TRUE(zelm::test::ends_without_waiting(
                [&] {
                    OnUi([&] {
                        dlg_->m_DeviceHash.fill(0x5C);
                        dlg_->OnBnClickedSaveHash();
                    });
                },
                hash));
            EXPECT_EQ(ReadBytes(target), kept);
            // Neither plant may produce a "Hash saved" line.
            EXPECT_EQ(Count("Hash saved : "), saved);
        }
    });
}

// Each row follows a good file that a device-set entry kept in memory:
// whatever ends the load, nothing of the good file's identity stays, in the
// dialog or on the screen, and a failed load leaves no image to send.
TEST_F(ScanSim, UnusableFilesClearTheIdentityAndTheFileInMemoryAndAnEmptyFileIsNoCfuPayload) {
    // A valid file that sets the identity before each unusable one, so the clearing can be seen.
    const std::filesystem::path good = WriteFile("good.sfw", FirmwareFile(kVid, 0x5678, 0x0105));
    RunWith([&] {
        struct Row {
            const char* name;
            std::optional<std::vector<uint8_t>> bytes;
            bool bypass = false;
        };
        const Row rows[] = {
            {"missing", std::nullopt},
            {"empty", std::vector<uint8_t>{}},
            {"garbage", std::vector<uint8_t>(100, 0x5A)},
            {"above 16 MiB", std::vector<uint8_t>{}},
            {"BypassFile", std::nullopt, true},
        };
        // The five identity controls whose text must fall back to the placeholder.
        const int identity[] = {id::kFileVid, id::kFilePid, id::kFileBcd, id::kFileSub, id::kFileCrc};
        auto shown = [&] {
            std::vector<std::string> texts;
            OnUi([&] {
                for (int c : identity) texts.push_back(view_.text(c));
            });
            return texts;
        };
        for (const Row& row : rows) {
            const std::filesystem::path file = folder_ / (std::string(row.name) + ".sfw");
            if (row.bytes) WriteFile(file.filename(), *row.bytes);
            // The oversized row starts as an empty file and is extended to one byte past 16 MiB.
            if (std::string(row.name) == "above 16 MiB")
                std::filesystem::resize_file(file, 16u * 1024 * 1024 + 1);
            OnUi([&] {
                // BypassFile is turned off and SetMatched on so the good file loads and stays in
                // memory before each row.
                dlg_->m_Settings.Set(option::BypassFile, false);
                dlg_->m_Settings.Set(option::SetMatched, true);
                dlg_->LoadBinInfo(good.string());
            });
            ASSERT_TRUE(dlg_->m_FileLoaded) << row.name;
            ASSERT_FALSE(dlg_->FileInMemory().empty()) << row.name;
            // A shown CRC beginning with "0x" proves the good file's identity is on screen before
            // the row replaces it.
            ASSERT_EQ(shown()[4].rfind("0x", 0), 0u) << "the good file's CRC is shown: " << row.name;
            OnUi([&] {
                dlg_->m_Settings.Set(option::BypassFile, row.bypass);
                dlg_->LoadBinInfo(file.string());
            });
            // With BypassFile the load result is not checked; only the cleared identity below is.
            if (!row.bypass) {
                EXPECT_FALSE(dlg_->m_FileLoaded) << row.name;
                EXPECT_NE(dlg_->m_FileLoadResult.load(), 0) << row.name;
                EXPECT_TRUE(dlg_->FileInMemory().empty()) << row.name;
            }
            EXPECT_EQ(dlg_->m_File.vid, 0) << row.name;
            EXPECT_EQ(dlg_->m_File.crc, 0u) << row.name;
            // Every row, bypass included, leaves each of the five controls showing "______".
            EXPECT_EQ(shown(), std::vector<std::string>(std::size(identity), "______")) << row.name;
        }
    });
}

}  // namespace
