// The list editor in a headless view, on a copy of a built program that
// carries the delivered resources.
#include <sys/stat.h>

#include "editor_harness.h"
#include "package/id_list.h"
#include "package/package_resources.h"
#include "package/program_copy.h"
#include "process/process.h"
#include "resource_store.h"
#include "support/fifo_wait.h"
#include "support/firmware_files.h"

using namespace tarnwick;

namespace fs = std::filesystem;
using namespace zelm::builder;
using namespace zelm::builder::editor_id;
using namespace builder_test;
using zelm::res::ResId;
using zelm::res::ResourceModule;

namespace {

// e.g. repeated({1, 2, 3, 4}, 3) gives 12 words, the record three times.
std::vector<uint16_t> repeated(std::vector<uint16_t> record, size_t times) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), record.begin(), record.end());
    return out;
}

// A slot resource of a file as stored (deciphered when asked).
std::vector<uint8_t> resource(const fs::path& file, uint16_t id, const char* type, bool decrypt) {
    std::vector<uint8_t> buffer;
    uint32_t size = 0;
    // Empty when the load fails; otherwise the buffer is cut to the reported size.
    if (!LoadResourceBufferFromFile(file, buffer, size, id, ResId::named(type), decrypt)) return {};
    buffer.resize(size);
    return buffer;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

}  // namespace

// Everything the editor writes reaches the program once it replaced it, and
// the tool's package reader reads it back; the replaced program runs.
TEST_F(EditorTest, SaveAndCloseReplacesTheProgramWithThePackage) {
    // Each file holds the pattern bytes plus a 16-byte DFU suffix, so the first is 316 bytes, the
    // image= value expected in the program's output.
    const fs::path first = WriteFirmware("cam_fw.bin", 0x1A2B, 0x3C4D, 0x0100, 300);
    const fs::path second = WriteFirmware("other.sfw", 0x5E6F, 0x7A8B, 0x0200, 64);
    const std::string settings = "[SETTING]\nSilentMode=1\n";

    Type(kVid, "1a2b");
    Type(kPid, "3C4D");
    // An empty field is stored as 0000 and hex text is uppercased, giving the row
    // "1A2B,3C4D,0000,0001".
    Type(kBcd, "");
    Type(kSub, "1");
    Click(kAddSource);
    Type(kVid, "AAAA");
    Type(kPid, "BBBB");
    Click(kAddDest);
    Type(kEraseVid, "AAAA");
    Type(kErasePid, "BBBB");
    Type(kEraseBcd, "CCCC");
    Type(kEraseSub, "DDDD");
    // Condition 3 appears as 0300 in the fifth field of the erase row and as bcd_code 3 in the
    // package.
    Choose(kEraseBcdCondition, 3);
    Click(kAddErase);
    // The empty slot 1000 is filled with Update, a second slot appended.
    Choose(kSlotList, 0);
    LoadFirmware(first);
    Type(kSlotSub, "0042");
    Choose(kSlotSubCondition, 2);
    Click(kUpdate);
    LoadFirmware(second);
    Type(kSlotBcd, "0102");
    Choose(kSlotBcdCondition, 4);
    Click(kAppend);
    Type(kNewTitle, "Kestrel 2");
    Type(kSettings, settings);
    Click(kSaveClose);
    EXPECT_EQ(Run(), kReplacedExitCode);

    EXPECT_EQ(Items(kSourceList), std::vector<std::string>{"1A2B,3C4D,0000,0001"});
    EXPECT_EQ(Items(kEraseList), std::vector<std::string>{"AAAA,BBBB,CCCC,DDDD,0300"});
    // One message each from Update and Append, then the one from Save & Close.
    EXPECT_EQ(messages_, (std::vector<std::string>{"|Update OK", "|Append OK", "Success|Update OK!"}));

    auto opened = ResourceModule::open(program_);
    ASSERT_TRUE(opened);
    auto module = std::make_shared<const ResourceModule>(std::move(*opened));
    PackageResources package;
    std::string log;
    // The reader's lines go into log, which is printed if the record count is wrong.
    EXPECT_TRUE(LoadResources(package, module, [&](const std::string& line) { log += line; }));
    ASSERT_EQ(package.PairedRecords(), 1u) << log;
    EXPECT_EQ(package.SourceRecord(0).VID, 0x1A2B);
    EXPECT_EQ(package.SourceRecord(0).SUB, 1);
    EXPECT_EQ(package.DestinationRecord(0).PID, 0xBBBB);
    ASSERT_EQ(package.EraseRuleCount(), 1u);
    EXPECT_EQ(package.EraseRuleAt(0).SUB, 0xDDDD);
    EXPECT_EQ(package.EraseRuleAt(0).bcd_code(), 3);
    EXPECT_EQ(package.SlotIds, (std::vector<uint16_t>{1000, 1001}));
    ASSERT_EQ(package.ConditionRecordCount(), 2u);
    EXPECT_EQ(package.ConditionAt(0).SUB, 0x42);
    EXPECT_EQ(package.ConditionAt(0).SUBCode, 2);
    EXPECT_EQ(package.ConditionAt(1).BCD, 0x0102);
    EXPECT_EQ(package.ConditionAt(1).BCDCode, 4);

    const auto first_image = read_file(first);
    const auto second_image = read_file(second);
    auto image = package.Image();
    ASSERT_EQ(image.length, first_image.size());
    EXPECT_TRUE(std::equal(first_image.begin(), first_image.end(), image.buffer->begin()));
    // After slot index 1 is checked, Image() gives the second file's bytes.
    ASSERT_EQ(CheckBinaryLength(package, 1, [&](const std::string& line) { log += line; }), 1) << log;
    image = package.Image();
    ASSERT_EQ(image.length, second_image.size());
    EXPECT_TRUE(std::equal(second_image.begin(), second_image.end(), image.buffer->begin()));
    EXPECT_EQ(LoadToolTitle(*module), "Kestrel 2");
    EXPECT_EQ(LoadInternalSetting(*module), settings);
    // The slot name is the file name without its extension: "cam_fw.bin" gives "cam_fw".
    EXPECT_EQ(resource(program_, 1000, "NAME", false), (std::vector<uint8_t>{'c', 'a', 'm', '_', 'f', 'w'}));

    auto run = run_program(program_);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output,
              "title=Kestrel 2\npresent=1 pairs=1 erase=1 conditions=2 image=316\n"
              "slot 1000=cam_fw\nslot 1001=other\nsettings=" +
                  settings + "\n");
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

// The same with a copy of the built tool: its package reads back and the
// replaced tool runs (a device probe that finds nothing ends with 6).
TEST_F(EditorTest, ACopyOfTheBuiltToolTakesThePackage) {
    // The fixture's program is swapped for the built tool, and original_ follows it.
    fs::copy_file(ZELM_TARNWICK, program_, fs::copy_options::overwrite_existing);
    original_ = read_file(program_);
    Type(kVid, "0BDA");
    Type(kPid, "5830");
    Click(kAddSource);
    Type(kVid, "0BDB");
    Click(kAddDest);
    Type(kNewTitle, "Tool package");
    Type(kSettings, "[SETTING]\nCheckUpdate=0\n");
    Click(kSaveClose);
    EXPECT_EQ(Run(), kReplacedExitCode);
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());

    auto opened = ResourceModule::open(program_);
    ASSERT_TRUE(opened);
    auto module = std::make_shared<const ResourceModule>(std::move(*opened));
    PackageResources package;
    EXPECT_TRUE(LoadResources(package, module, [](const std::string&) {}));
    ASSERT_EQ(package.PairedRecords(), 1u);
    EXPECT_EQ(package.DestinationRecord(0).VID, 0x0BDB);
    EXPECT_EQ(LoadToolTitle(*module), "Tool package");
    EXPECT_TRUE(module->find(zelm::res::RT_RCDATA, 146));  // the camera library it carries stays

    zelm::process::Child tool = zelm::process::spawn(program_, {"/find_device:1:2:3"});
    ASSERT_TRUE(tool);
    ASSERT_EQ(tool.wait(), zelm::process::WaitOutcome::Exited);
    EXPECT_EQ(tool.status()->value(), 6);
}

TEST_F(EditorTest, ListsLoadFromTheCopyAndSelectionsFillTheFields) {
    PutList(kSourceListId, {0x1111, 0x2222, 0x3333, 0x4444});
    PutList(kDestinationListId, {0x5555, 0x6666, 0x7777, 0x8888});
    // Each erase record is five words; the last word holds the BCD condition in its high byte and
    // the SUB condition in its low byte, so 0x0305 selects 3 and 5.
    PutList(kEraseListId, {0xAAAA, 0xBBBB, 0xCCCC, 0xDDDD, 0x0305, 0x1, 0x2, 0x3, 0x4, 0x0607});
    // Selecting destination row 0 fills the id edits from it, VID 5555 through SUB 8888, as
    // checked after the run.
    Choose(kDestList, 0);
    Choose(kEraseList, 0);
    // Runs between steps, while erase row 0 is selected.
    view_->post([this] {
        EXPECT_EQ(view_->text(kEraseBcd), "CCCC");
        EXPECT_EQ(view_->list_selection(kEraseBcdCondition), 3);
        EXPECT_EQ(view_->list_selection(kEraseSubCondition), 5);
    });
    Choose(kEraseList, 1);  // codes 6 and 7 are no conditions: item 0
    Close();
    EXPECT_EQ(Run(), zelm::ui::id::kCancel);

    EXPECT_EQ(Items(kSourceList), std::vector<std::string>{"1111,2222,3333,4444"});
    EXPECT_EQ(Items(kEraseList),
              (std::vector<std::string>{"AAAA,BBBB,CCCC,DDDD,0305", "0001,0002,0003,0004,0607"}));
    EXPECT_EQ(view_->text(kVid), "5555");
    EXPECT_EQ(view_->text(kSub), "8888");
    EXPECT_EQ(view_->text(kEraseVid), "0001");
    EXPECT_EQ(view_->list_selection(kEraseBcdCondition), 0);
    EXPECT_EQ(view_->list_selection(kEraseSubCondition), 0);
    EXPECT_EQ(view_->list_count(kSlotBcdCondition), 6);
    EXPECT_EQ(view_->list_item(kSlotBcdCondition, 5), "5 : <=");
    // The program carries no title or settings, so the title shows NA and the settings edit stays
    // empty.
    EXPECT_EQ(view_->text(kCurrentTitle), "NA");
    EXPECT_EQ(view_->text(kSettings), "");
    EXPECT_EQ(Items(kSlotList), std::vector<std::string>{"0 : Empty"});
    // Closing with no edits reports that nothing changed.
    EXPECT_TRUE(contains(messages_, "|Nothing to change."));
}

TEST_F(EditorTest, EntriesAreCheckedMovedAndDeleted) {
    struct Field {
        const char* vid;
        const char* message;  // "" when the entry is added
    };
    // "10000", "-1" and "0x12" are refused; FFFF, the empty text and " 1 " are added, in that
    // order.
    const Field fields[] = {{"10000", "|Invalid Vid"},
                            {"-1", "|Invalid Vid"},
                            {"0x12", "|Invalid Vid"},
                            {"FFFF", ""},
                            {"", ""},
                            {" 1 ", ""}};
    for (const auto& f : fields) {
        Type(kVid, f.vid);
        Click(kAddSource);
    }
    Type(kVid, "1");
    Type(kSub, "12345");
    Click(kAddSource);  // "Invalid SubVersion"
    Type(kSub, "0");
    // Entries A, B, C: move the first up (nothing), then down; the last down
    // (nothing); then delete the selected one.
    Choose(kSourceList, 0);
    Click(kSourceUp);
    Click(kSourceDown);
    view_->post([this] {
        EXPECT_EQ(Items(kSourceList), (std::vector<std::string>{"0000,0000,0000,0000", "FFFF,0000,0000,0000",
                                                                "0010,0000,0000,0000"}));
        EXPECT_EQ(view_->list_selection(kSourceList), 1);
    });
    // Moving the last row down changes nothing and keeps the selection on it.
    Choose(kSourceList, 2);
    Click(kSourceDown);
    view_->post([this] {
        EXPECT_EQ(Items(kSourceList), (std::vector<std::string>{"0000,0000,0000,0000", "FFFF,0000,0000,0000",
                                                                "0010,0000,0000,0000"}));
        EXPECT_EQ(view_->list_selection(kSourceList), 2);
    });
    // Deletes row 2 and leaves nothing selected.
    Click(kDeleteSource);
    Click(kDeleteSource);  // nothing selected any more
    Close();
    Run();

    EXPECT_EQ(Items(kSourceList), (std::vector<std::string>{"0000,0000,0000,0000", "FFFF,0000,0000,0000"}));
    // The last message, from closing, is left out.
    std::vector<std::string> invalid(messages_.begin(), messages_.end() - 1);
    EXPECT_EQ(invalid, (std::vector<std::string>{"|Invalid Vid", "|Invalid Vid", "|Invalid Vid",
                                                 "|Invalid SubVersion"}));
}

TEST_F(EditorTest, ListsRefuseEntriesBeyondTheirTables) {
    // The tables hold 250 id records and 200 erase records: the source and erase lists start full,
    // while the destination list takes one more and then refuses.
    PutList(kSourceListId, repeated({1, 2, 3, 4}, 250));
    PutList(kDestinationListId, repeated({1, 2, 3, 4}, 249));
    PutList(kEraseListId, repeated({1, 2, 3, 4, 0x0300}, 200));
    Click(kAddSource);
    Click(kAddDest);
    Click(kAddDest);
    Click(kAddErase);
    Close();
    Run();
    EXPECT_EQ(view_->list_count(kSourceList), 250);
    EXPECT_EQ(view_->list_count(kDestList), 250);
    EXPECT_EQ(view_->list_count(kEraseList), 200);
    EXPECT_EQ(messages_, (std::vector<std::string>{"|The list is full: it holds at most 250 entries.",
                                                   "|The list is full: it holds at most 250 entries.",
                                                   "|The list is full: it holds at most 200 entries.",
                                                   "|Nothing to change."}));
}

// With a token other than kUnlockToken, the source list is not shown though the program holds a
// record, and Add and Save & Close leave no message; only Append writes, and only to the copy.
TEST_F(EditorTest, WithoutTheTokenOnlyTheSlotsOfTheCopyChange) {
    PutList(kSourceListId, {1, 2, 3, 4});
    const fs::path firmware = WriteFirmware("fw.bin", 1, 2, 3);
    Type(kVid, "1");
    Click(kAddSource);
    Click(kSaveClose);
    LoadFirmware(firmware);
    Click(kAppend);
    SnapshotCopy();
    Close();
    EXPECT_EQ(Run(52936), zelm::ui::id::kCancel);

    EXPECT_TRUE(Items(kSourceList).empty());
    EXPECT_EQ(messages_, (std::vector<std::string>{"|Append OK", "|Nothing to change."}));
    const fs::path snapshot = files_ / "snapshot";
    // The snapshot goes into files_, which leftovers skips.
    write_file(snapshot, copy_bytes_);
    EXPECT_EQ(resource(snapshot, 1001, "NAME", false), (std::vector<uint8_t>{'f', 'w'}));
    // The program itself is untouched.
    EXPECT_EQ(read_file(program_), original_);
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

TEST_F(EditorTest, SlotsAreAppendedUpdatedAndDeletedWithTheirConditions) {
    const fs::path first = WriteFirmware("first.bin", 0x1111, 0x2222, 0x0101, 64);
    const fs::path second = WriteFirmware("second.sfw", 0x3333, 0x4444, 0x0202, 80);
    // Update on position 0 overwrites the empty slot 1000; two appends give
    // 1001 and 1002 with their conditions.
    Choose(kSlotList, 0);  // shows the slot: its name goes to the name edit
    LoadFirmware(first);
    // Condition values are shown as four hex digits, so "3" later reads back as 0003.
    Type(kSlotBcd, "1");
    Click(kUpdate);
    LoadFirmware(second);
    Type(kSlotBcd, "2");
    Click(kAppend);
    LoadFirmware(first);
    Type(kSlotName, "third");
    Type(kSlotBcd, "3");
    Choose(kSlotSubCondition, 5);
    Click(kAppend);
    view_->post([this] {
        EXPECT_EQ(Items(kSlotList), (std::vector<std::string>{"0 : first", "1 : second", "2 : third"}));
        EXPECT_EQ(view_->list_selection(kSlotList), 2);
    });
    // A bad condition value writes nothing.
    Type(kSlotSub, "xyz");
    Click(kAppend);
    Type(kSlotSub, "0");
    // Delete the middle slot: the third moves to 1001 with its conditions.
    Choose(kSlotList, 1);
    Click(kDelete);
    // Selecting again after the delete loads the moved slot's name and conditions into the edits.
    Choose(kSlotList, 1);
    view_->post([this] {
        EXPECT_EQ(view_->text(kSlotBcd), "0003");
        EXPECT_EQ(view_->list_selection(kSlotSubCondition), 5);
        EXPECT_EQ(view_->text(kSlotName), "third");
    });
    SnapshotCopy();
    Close();
    Run();

    EXPECT_EQ(Items(kSlotList), (std::vector<std::string>{"0 : first", "1 : third"}));
    EXPECT_TRUE(contains(messages_, "|Invalid SubVersion"));
    const std::string info = view_->text(kFirmwareInfo);
    // The third slot came from first.bin, so the info shows that file's ids and its size, 64
    // pattern bytes plus a 16-byte suffix, 80 = 0x50.
    EXPECT_EQ(info,
              "information of \"1_third\"\r\n\tVID: 0x1111, PID: 0x2222,\r\n\tBCD: 0x0101, SUB: 0x0000\r\n"
              "Binary buffer:\r\n\t03 0A 11 18 1F 26 2D 34 \r\n\t3B 42 49 50 57 5E 65 6C ...\r\n"
              "Binary size: 0x50 \r\n\t");
    const fs::path snapshot = files_ / "snapshot";
    write_file(snapshot, copy_bytes_);
    auto module = ResourceModule::open(snapshot);
    ASSERT_TRUE(module);
    for (const char* type : {"NAME", "BIN", "LEN"}) {
        EXPECT_TRUE(module->find(ResId::named(type), 1001)) << type;
        EXPECT_FALSE(module->find(ResId::named(type), 1002)) << type;
    }
    // The length is stored as four bytes, most significant first.
    EXPECT_EQ(resource(snapshot, 1001, "LEN", false), (std::vector<uint8_t>{0, 0, 0, 0x50}));
}

TEST_F(EditorTest, UpdateWithoutFirmwareRewritesNameAndConditionsOnly) {
    Choose(kSlotList, 0);
    view_->post([this] {
        // The empty slot: one byte, and a one-byte length that is no length.
        const std::string info = view_->text(kFirmwareInfo);
        // rfind at position 0 tests that info starts with this text.
        EXPECT_EQ(info.rfind("information of \"0_Empty\" is N/A\r\nBinary buffer:\r\n\t", 0), 0u) << info;
        EXPECT_NE(
            info.find(" FF FF FF FF FF FF FF \r\n\tFF FF FF FF FF FF FF FF ...\r\nInvalid buffer size..\r\n"),
            std::string::npos)
            << info;
    });
    Type(kSlotName, "Renamed");
    Click(kUpdate);
    SnapshotCopy();
    Close();
    Run();
    EXPECT_TRUE(contains(messages_, "|Update OK"));
    const fs::path snapshot = files_ / "snapshot";
    write_file(snapshot, copy_bytes_);
    EXPECT_EQ(resource(snapshot, 1000, "NAME", false),
              (std::vector<uint8_t>{'R', 'e', 'n', 'a', 'm', 'e', 'd'}));
    // No firmware was loaded, so the slot keeps its one-byte length.
    EXPECT_EQ(resource(snapshot, 1000, "LEN", false), (std::vector<uint8_t>{0}));
    EXPECT_EQ(Items(kSlotList), std::vector<std::string>{"0 : Renamed"});
}

TEST_F(EditorTest, AppendStopsAtTheLimitOfTheConditionTable) {
    {
        auto update = zelm::res::ResourceUpdate::begin(program_);
        const uint8_t one = 1;
        for (uint16_t id = 1001; id < 1250; ++id)
            for (const char* type : {"NAME", "BIN", "LEN"})
                update->put(ResId::named(type), id, zelm::res::kDefaultLanguage, {&one, 1});
        ASSERT_TRUE(update->commit());
    }
    LoadFirmware(WriteFirmware("fw.bin", 1, 2, 3));
    Click(kAppend);
    Close();
    Run();
    EXPECT_EQ(view_->list_count(kSlotList), 250);
    EXPECT_EQ(messages_.front(), "|The firmware list is full: it holds at most 250 slots.");
}

TEST_F(EditorTest, LoadFwRefusesImagesWithoutSuffix) {
    const fs::path plain = files_ / "plain.bin";
    write_file(plain, pattern(64));
    LoadFirmware(plain);
    Click(kAppend);
    Close();
    Run();
    EXPECT_EQ(messages_, (std::vector<std::string>{"|Error sfw input!", "|please load fw first!",
                                                   "|Nothing to change."}));
    EXPECT_EQ(view_->text(kFirmwareInfo), "infomation of \"" + plain.string() + "\" is N/A\r\n");
}

TEST_F(EditorTest, LoadFwTakesOnlyARegularFileAndNeverWaitsOnAFifo) {
    const fs::path fifo = files_ / "fifo.bin";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    LoadFirmware(fifo);
    Click(kAppend);
    Close();
    // A FIFO blocks a reader until a writer opens it, so opening this path would keep Run from
    // ending.
    EXPECT_TRUE(zelm::test::ends_without_waiting([&] { Run(); }, fifo));
    // The FIFO is not taken, so Append finds no firmware.
    EXPECT_EQ(messages_.front(), "|please load fw first!");
}

// Any write that fails stops the save: the program is not touched and the
// dialog stays open.
TEST_F(EditorTest, AFailedWriteStopsTheSaveAndKeepsTheProgram) {
    struct Case {
        uint16_t failing_id;
        std::string message;
    };
    // Each case makes one RT_RCDATA write fail by its id; a return of 0 is a failure, where
    // UpdateResourceBuffer returns 1 on success.
    const Case cases[] = {{kSourceListId, "Error|Update Src FAIL!"},
                          {kDestinationListId, "Error|Update Dest FAIL!"},
                          {kInternalSettingId, "|Update setting fail"},
                          {kEraseListId, "Error|Update Erase FAIL!"},
                          {kFirmwareConditionsId, "Error|Update built-in conditions FAIL!"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing_id);
        messages_.clear();
        // Every run needs a fresh view; the writer captures c by reference, which lives through
        // this iteration.
        NewView();
        env_.writer = [&c](const fs::path& file, std::span<const uint8_t> data, uint32_t size, uint32_t id,
                           const ResId& type, bool encrypt) {
            if (id == c.failing_id && type == ResId(zelm::res::RT_RCDATA)) return 0;
            return UpdateResourceBuffer(file, data, size, id, type, encrypt);
        };
        // Without settings text the save stops before writing anything.
        Type(kSettings, "[SETTING]\n");
        Click(kSaveClose);
        // Close is queued after the failed save, so ending with kCancel shows the dialog stayed
        // open.
        Close();
        EXPECT_EQ(Run(), zelm::ui::id::kCancel);
        EXPECT_TRUE(contains(messages_, c.message)) << ::testing::PrintToString(messages_);
        EXPECT_EQ(read_file(program_), original_);
        EXPECT_TRUE(leftovers().empty());
        // The kept program still runs.
        EXPECT_EQ(run_program(program_).exit_code, 0);
    }
}

// After a save that stopped, the slot conditions keep what Update set: the
// next save writes those.
TEST_F(EditorTest, ConditionsSetSinceTheLastSaveSurviveAFailedSave) {
    // One condition record of four words, replaced by what Update sets.
    PutList(kFirmwareConditionsId, {0x0001, 0x0002, 1, 1});
    int erase_writes = 0;
    env_.writer = [&](const fs::path& file, std::span<const uint8_t> data, uint32_t size, uint32_t id,
                      const ResId& type, bool encrypt) {
        // Only the first erase write fails, so the second Save & Close completes.
        if (id == kEraseListId && ++erase_writes == 1) return 0;
        return UpdateResourceBuffer(file, data, size, id, type, encrypt);
    };
    Choose(kSlotList, 0);
    Type(kSlotBcd, "0102");
    Type(kSlotSub, "0");
    Click(kUpdate);
    Type(kSettings, "[SETTING]\n");
    Click(kSaveClose);
    Click(kSaveClose);
    EXPECT_EQ(Run(), kReplacedExitCode);
    EXPECT_TRUE(contains(messages_, "Error|Update Erase FAIL!"));
    // BCD 0x0102 and SUB 0 come from Update, set before the failed save.
    EXPECT_EQ(ListOf(program_, kFirmwareConditionsId), (std::vector<uint16_t>{0x0102, 0, 0, 0}));
}

// The settings text is stored by its bytes, at most 4095 of them, cut
// before a character that would not fit whole.
TEST_F(EditorTest, SettingsAreStoredAsAtMost4095Bytes) {
    // 4094 'a' plus the two bytes of é come to 4096, one more than 4095, so é is dropped whole and
    // "tail" with it.
    const std::string text = std::string(4094, 'a') + "\xC3\xA9" + "tail";
    Type(kSettings, text);
    Click(kSaveClose);
    EXPECT_EQ(Run(), kReplacedExitCode);
    auto module = ResourceModule::open(program_);
    ASSERT_TRUE(module);
    // The resource is 4096 bytes, while the text read back is only the 4094 'a's.
    EXPECT_EQ(module->find(zelm::res::RT_RCDATA, kInternalSettingId)->size(), 4096u);
    EXPECT_EQ(LoadInternalSetting(*module), std::string(4094, 'a'));
}

// A save that stops keeps every list as the user left it, also those it did
// not write yet; the next save writes them.
TEST_F(EditorTest, ListsKeepTheirEditsWhenASaveStops) {
    PutList(kEraseListId, {1, 2, 3, 4, 0x0101});
    bool fail_source = true;
    env_.writer = [&](const fs::path& file, std::span<const uint8_t> data, uint32_t size, uint32_t id,
                      const ResId& type, bool encrypt) {
        if (id == kSourceListId && fail_source) return 0;
        return UpdateResourceBuffer(file, data, size, id, type, encrypt);
    };
    Type(kVid, "1");
    Click(kAddSource);
    Click(kAddDest);
    Type(kEraseVid, "2");
    Click(kAddErase);
    Click(kSaveClose);  // the source list cannot be written
    // Queued so the change takes effect between the two saves.
    view_->post([&] { fail_source = false; });
    Click(kSaveClose);  // no settings text: stops after the id lists
    const std::vector<std::string> erase{"0001,0002,0003,0004,0101", "0002,0000,0000,0000,0000"};
    view_->post([&] {
        EXPECT_EQ(Items(kSourceList), std::vector<std::string>{"0001,0000,0000,0000"});
        EXPECT_EQ(Items(kDestList), std::vector<std::string>{"0001,0000,0000,0000"});
        EXPECT_EQ(Items(kEraseList), erase);
    });
    Type(kSettings, "[SETTING]\n");
    Click(kSaveClose);
    EXPECT_EQ(Run(), kReplacedExitCode);
    // Both lists hold the edits made before the failed save.
    EXPECT_EQ(ListOf(program_, kEraseListId), (std::vector<uint16_t>{1, 2, 3, 4, 0x0101, 2, 0, 0, 0, 0}));
    EXPECT_EQ(ListOf(program_, kSourceListId), (std::vector<uint16_t>{1, 0, 0, 0}));
}

TEST_F(EditorTest, SaveStopsOnUnpairedListsAndOnEmptySettings) {
    Type(kVid, "1");
    Click(kAddSource);
    Click(kSaveClose);  // 1 source, 0 destinations
    Click(kAddDest);
    Click(kAddDest);
    Click(kSaveClose);  // 1 source, 2 destinations
    Click(kAddSource);
    Click(kSaveClose);  // paired, but no settings text
    Close();
    EXPECT_EQ(Run(), zelm::ui::id::kCancel);
    // The third save reports success for the lists, then stops on the empty settings.
    EXPECT_EQ(messages_,
              (std::vector<std::string>{"Error|Source and Dest item count MUST match!",
                                        "Error|Source and Dest item count MUST match!", "Success|Update OK!",
                                        "|nothing to save", "|Nothing to change."}));
    // No save went all the way, so the program is unchanged.
    EXPECT_EQ(read_file(program_), original_);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(EditorTest, AFailedReplacementEndsWith3AndKeepsTheProgram) {
    // The last write of the save succeeds; from then on no file can grow
    // beyond half the program, so the complete copy beside it cannot be made.
    std::optional<FileSizeLimit> limit;
    env_.writer = [&](const fs::path& file, std::span<const uint8_t> data, uint32_t size, uint32_t id,
                      const ResId& type, bool encrypt) {
        const int r = UpdateResourceBuffer(file, data, size, id, type, encrypt);
        // The limit starts right after the conditions write, the save's last.
        if (id == kFirmwareConditionsId) limit.emplace(original_.size() / 2);
        return r;
    };
    Type(kSettings, "[SETTING]\n");
    Click(kSaveClose);
    EXPECT_EQ(Run(), kReplaceFailedExitCode);
    // Lifted before the program is read and run, so those checks are not bound by it.
    limit.reset();
    EXPECT_TRUE(contains(messages_, "Error|The program could not be replaced; it is unchanged."));
    EXPECT_EQ(read_file(program_), original_);
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    EXPECT_EQ(run_program(program_).exit_code, 0);
}

TEST_F(EditorTest, EveryWayOutRemovesTheCopy) {
    struct Case {
        const char* what;
        std::function<void()> step;
        int code;
    };
    const Case cases[] = {
        {"Esc", [this] { view_->press_key(zelm::ui::key::kEscape); }, zelm::ui::id::kCancel},
        {"Enter", [this] { view_->press_key(zelm::ui::key::kEnter); }, zelm::ui::id::kOk},
        {"close", [this] { Close(); }, zelm::ui::id::kCancel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NewView();
        // Queued before the exit step, so the copy is read while it exists.
        SnapshotCopy();
        c.step();
        EXPECT_EQ(Run(), c.code);
        EXPECT_EQ(copy_bytes_, original_);  // the copy was there, whole
        EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    }

    // No copy can be made: the editor says so and ends.
    messages_.clear();
    NewView();
    // A temp folder that does not exist, so the copy cannot be made.
    env_.temp_dir = dir_ / "missing";
    EXPECT_EQ(Run(), zelm::ui::id::kCancel);
    EXPECT_EQ(messages_, std::vector<std::string>{"Error|Cannot copy the program to the temporary folder."});
    EXPECT_TRUE(leftovers().empty());
}
