// The USB string update by the external program (arguments, its answer file,
// the wait), the file chooser and the rescue button.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "app/dialog/dialog_fixture.h"
#include "device/program_start.h"
#include "flows/strings_cfu/update_string.h"
#include "results/result_codes.h"
#include "support/stand_in.h"

using namespace tarnwick;

namespace {

namespace id = zelm::ui::id;
using Args = std::vector<std::string>;

// Binary mode writes the bytes as given with no line-ending change, and an existing file is
// truncated; an empty text still creates the file, which the release file below relies on.
void WriteText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// A file that is missing or cannot be opened reads as an empty string.
std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// True when a descriptor of this process has the file open.
bool OpenInThisProcess(const std::filesystem::path& file) {
    // Failures go to error codes instead of exceptions; a folder that cannot be listed gives no
    // entries, so the function returns false.
    std::error_code ec;
    // canonical resolves symlinks and relative parts, so the target can match the absolute paths
    // that the /proc/self/fd links point to.
    const std::filesystem::path target = std::filesystem::canonical(file, ec);
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_ec;
        // Each entry of /proc/self/fd is a symlink named after a descriptor, and its target is the
        // path of the open file.
        if (std::filesystem::read_symlink(fd.path(), link_ec) == target) return true;
    }
    return false;
}

// Type 0 gives "-snaddr 0" and type 1 gives "-snaddr 1"; the "-sn" element and the text follow
// only when the second argument is true.
TEST(StringUpdateArguments, EachWordIsOneElementAndTheTextStaysWithinItsLimit) {
    EXPECT_EQ(StringUpdateArguments(0, false, "Acme"), (Args{"-s", "-snaddr", "0"}));
    EXPECT_EQ(StringUpdateArguments(1, false, "SN1"), (Args{"-s", "-snaddr", "1"}));
    // A string with blanks and quotes is one element, passed as it is.
    EXPECT_EQ(StringUpdateArguments(0, true, "Acme \"Cam\" Co"),
              (Args{"-s", "-snaddr", "0", "-sn", "Acme \"Cam\" Co"}));
    // "-s -snaddr 1 -sn " takes 17 of the 100 characters.
    const Args cut = StringUpdateArguments(1, true, std::string(300, 'x'));
    // Taking 17 characters from 100 leaves 83, so 300 'x' keep 83.
    EXPECT_EQ(cut.back(), std::string(83, 'x'));
    // Cut at a character, never inside one.
    const Args wide = StringUpdateArguments(1, true, std::string(82, 'x') + "\xC3\xA9\xC3\xA9");
    // The limit counts characters, not bytes: 82 'x' and one two-byte "é" make 83 characters (84
    // bytes), and the second "é" would be the 84th, so it is dropped whole.
    EXPECT_EQ(wide.back(), std::string(82, 'x') + "\xC3\xA9");
}

// Failure words match only at the start of the word, in any case: "xFAIL" passes because FAIL is
// not its prefix, while "FAI" and "ER" are too short to be one.
TEST(StringUpdateVerdict, AWordThatSaysFailureOrNoWordFailsTheUpdate) {
    struct Row {
        const char* word;
        int32_t result;
    };
    const Row rows[] = {
        // No word: an empty or blank answer file.
        {"", DFU_ERR_USB},
        // Failure words in any case, also with more after them.
        {"FAIL", DFU_ERR_USB},
        {"Fail", DFU_ERR_USB},
        {"fail:x", DFU_ERR_USB},
        {"FAILED", DFU_ERR_USB},
        {"ERROR", DFU_ERR_USB},
        {"err", DFU_ERR_USB},
        {"Err#5", DFU_ERR_USB},
        // "NG" alone or with punctuation only.
        {"NG", DFU_ERR_USB},
        {"ng", DFU_ERR_USB},
        {"ng?", DFU_ERR_USB},
        {"NG:", DFU_ERR_USB},
        // Every other word passes.
        {"NGX", DFU_OK},
        {"NG1", DFU_OK},
        {"N", DFU_OK},
        {"OK", DFU_OK},
        {"PASS", DFU_OK},
        {"Pass", DFU_OK},
        {"FAI", DFU_OK},
        {"ER", DFU_OK},
        {"DONE", DFU_OK},
        {"xFAIL", DFU_OK},
    };
    // The quoted word in the message shows which row failed, the empty one included.
    for (const Row& row : rows)
        EXPECT_EQ(StringUpdateVerdict(row.word), row.result) << '"' << row.word << '"';
}

class StringUpdate : public DialogFixture {
protected:
    // The program's stand-in: records its arguments and, unless told
    // otherwise, answers in the Workspace.
    DialogEnvironment StringToolEnvironment() {
        // Starts from the fixture's environment and replaces only the program starter, so no
        // process is started.
        DialogEnvironment env = Environment();
        // The starter may run on the dialog's worker thread, so the starts and the wait flag are
        // recorded under started_lock_; the stop flag, exit code and output pointers are ignored.
        env.start_program = [this](const std::filesystem::path& program, const std::vector<std::string>& args,
                                   bool wait, const std::atomic<bool>*, int*, std::string*) {
            std::lock_guard guard(started_lock_);
            started_.push_back({program, args});
            // Keeps the wait flag of the latest start, so a test can check that the update asked
            // to wait for the program.
            waited_ = wait;
            // A failed start writes no answer file, as a program that never ran would.
            if (!startable_) return false;
            // The answer is written before the starter returns, as a finished program leaves it;
            // with answer_ empty the program leaves no file.
            if (answer_) WriteText(folder_ / "SNUpdate_Result.txt", *answer_);
            return true;
        };
        return env;
    }

    // A tool path with HasSNTool set lets UpdateString start the program, and the kept strings are
    // what a rework passes after "-sn".
    void Prepare(CKestrunDlg& dlg) {
        dlg.m_Settings.UpdateSNTool = "/opt/sn/tool";
        dlg.m_Settings.HasSNTool = true;
        dlg.m_KeptManufacturer = "Acme Corp";
        dlg.m_KeptSerial = "SIM0001";
        // Clearing the list under the lock lets each update see only its own starts.
        std::lock_guard guard(started_lock_);
        started_.clear();
    }

    // UpdateString(type) from a thread of the test while the window runs;
    // returns what it wrote to the main pane.
    std::string Update(uint8_t type) {
        // Clearing the pane and the call log on the UI thread makes the returned text and later
        // call checks belong to this update alone.
        OnUi([this] {
            view_.pane_clear(id::kMainPane);
            view_.clear_calls();
        });
        // UpdateString runs on this test thread and returns when the update has ended; by then the
        // ready flag must be free again.
        EXPECT_TRUE(dlg_->UpdateString(type));
        EXPECT_TRUE(dlg_->IsReady());
        // An empty call on the UI thread waits for its turn there, so work the update left queued
        // on that thread runs before the pane is read.
        OnUi([] {});
        return view_.pane_text(id::kMainPane);
    }

    // One window run with one update; returns the main pane.
    std::string RunUpdate(uint8_t type, std::function<void(CKestrunDlg&)> setup) {
        // Each call makes a new dialog with the recording starter and closes it after one update.
        Make({}, StringToolEnvironment());
        std::string pane;
        Run([&] {
            // ASSERT_TRUE returns from the function it is in; the inner lambda keeps that return
            // from skipping request_close, which would leave the window running.
            [&] {
                ASSERT_TRUE(WaitShown());
                Prepare(*dlg_);
                if (setup) setup(*dlg_);
                pane = Update(type);
            }();
            view_.request_close();
        });
        return pane;
    }

    // false makes the starter report a failed start.
    bool startable_ = true;
    // Written by the starter, possibly on another thread, and read by the test after the update
    // has returned.
    bool waited_ = false;
    std::optional<std::string> answer_ = "PASS";  // none: no answer file
};

TEST_F(StringUpdate, ArgumentsAndLogLinesFollowTheReworkSettings) {
    struct Row {
        uint8_t type;
        uint8_t reworkManufacturer, reworkSerial;
        Args args;
        std::vector<std::string> lines;  // in this order
        std::vector<std::string> absent;
    };
    // In these rows a set rework flag logs its Rework line with the kept string in quotes whatever
    // the type, while the final PASS line keeps the update's own kind; "-sn" and the kept string
    // of the update's type are passed only in the rows where ReworkManufacturer is set.
    const Row rows[] = {
        {0,
         0,
         0,
         {"-s", "-snaddr", "0"},
         {"Update Manufacturer...\r\n", "Update Manufacturer : PASS\r\n"},
         {"Rework"}},
        {1,
         0,
         0,
         {"-s", "-snaddr", "1"},
         {"Update Serialnumber...\r\n", "Update Serialnumber : PASS\r\n"},
         {"Rework"}},
        // The serial rework is logged on a manufacturer update too, which
        // still passes no string.
        {0,
         0,
         1,
         {"-s", "-snaddr", "0"},
         {"Rework Serialnumber \"SIM0001\"...\r\n", "Update Manufacturer : PASS\r\n"},
         {"Update Manufacturer...", "Rework Manufacturer"}},
        {0,
         1,
         0,
         {"-s", "-snaddr", "0", "-sn", "Acme Corp"},
         {"Rework Manufacturer \"Acme Corp\"...\r\n"},
         {}},
        {1,
         1,
         1,
         {"-s", "-snaddr", "1", "-sn", "SIM0001"},
         {"Rework Serialnumber \"SIM0001\"...\r\n", "Rework Manufacturer \"Acme Corp\"...\r\n",
          "Update Serialnumber : PASS\r\n"},
         {"Update Serialnumber..."}},
    };
    Make({}, StringToolEnvironment());
    Run([&] {
        [&] {
            ASSERT_TRUE(WaitShown());
            for (const Row& row : rows) {
                SCOPED_TRACE(testing::Message() << "type " << int(row.type) << " rework "
                                                << int(row.reworkManufacturer) << int(row.reworkSerial));
                // Prepare clears the start list, so the size check below counts only this row's
                // start.
                Prepare(*dlg_);
                dlg_->m_Settings.ReworkManufacturer = row.reworkManufacturer;
                dlg_->m_Settings.ReworkSerialNumber = row.reworkSerial;
                const std::string pane = Update(row.type);
                const auto started = Started();
                ASSERT_EQ(started.size(), 1u);
                EXPECT_EQ(started[0].program, "/opt/sn/tool");
                EXPECT_EQ(started[0].args, row.args);
                EXPECT_TRUE(waited_);
                // Each search begins where the previous line was found, so the lines must appear
                // in the listed order; after one miss at stays npos and every later line is
                // reported missing too.
                size_t at = 0;
                for (const std::string& line : row.lines) {
                    at = pane.find(line, at);
                    EXPECT_NE(at, std::string::npos) << line;
                }
                for (const std::string& text : row.absent)
                    EXPECT_EQ(pane.find(text), std::string::npos) << text;
                EXPECT_EQ(dlg_->m_LastResult.load(), 0);
                EXPECT_TRUE(HasCall(view_.calls(), "set_text 1007 Success"));
            }
        }();
        view_.request_close();
    });
}

TEST_F(StringUpdate, AProgramThatCannotStartFailsEvenWithAnOldAnswerInTheWorkspace) {
    startable_ = false;
    // Laid where the recording starter writes its answer, before the run begins.
    WriteText(folder_ / "SNUpdate_Result.txt", "OLD-ANSWER and more");
    const std::string pane = RunUpdate(1, {});
    EXPECT_NE(pane.find("Update Serialnumber Fail(ERROR_FILE_NOT_FOUND)\r\n"), std::string::npos);
    // The old answer was removed before the start: no answer from this run.
    EXPECT_EQ(pane.find("OLD-ANSWER"), std::string::npos);
    EXPECT_NE(pane.find("Update Serialnumber Fail(ERROR_NO_RESULT_LOG))\r\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "SNUpdate_Result.txt"));
    EXPECT_EQ(dlg_->m_LastResult.load(), 2);
}

TEST_F(StringUpdate, OnlyAnAnswerOfThisRunCountsAndTheRunKeepsItsFirstFailure) {
    // An update follows a download whose result is in m_DownloadResult; the
    // run ends with its first failure, in the result files too.
    struct Row {
        const char* name;
        int32_t download;                   // the run's result before the update
        std::optional<std::string> answer;  // what the program writes; none: no file
        const char* line;
        int32_t verdict;
    };
    // Rows trace the rules: with download 0, the answer "FAIL\nPASS" is judged on its first word
    // FAIL and gives DFU_ERR_USB; with download 84 the same kind of failure leaves 84, since the
    // run keeps its first failure; leading blanks are skipped, so "\n Pass FAIL" passes on "Pass".
    const Row rows[] = {
        {"answered", 0, "NEW-ANSWER", "Update Manufacturer : NEW-ANSWER\r\n", 0},
        // The program's answer decides; its first word only.
        {"answered FAIL", 0, "FAIL\nPASS", "Update Manufacturer : FAIL\r\n", DFU_ERR_USB},
        {"answered an empty file", 0, "", "Update Manufacturer : \r\n", DFU_ERR_USB},
        {"answered blanks", 0, " \r\n\t", "Update Manufacturer : \r\n", DFU_ERR_USB},
        {"answered ng?", 0, "ng? PASS", "Update Manufacturer : ng?\r\n", DFU_ERR_USB},
        {"answered PASS after a blank", 0, "\n Pass FAIL", "Update Manufacturer : Pass\r\n", 0},
        {"an earlier failure stands over FAIL", 84, "Fail", "Update Manufacturer : Fail\r\n", 84},
        {"no answer of this run", 0, std::nullopt, "Update Manufacturer Fail(ERROR_NO_RESULT_LOG))\r\n",
         ENOENT},
        {"an earlier failure stands", 84, "NEW-ANSWER", "Update Manufacturer : NEW-ANSWER\r\n", 84},
        {"the earlier failure is the first", 84, std::nullopt,
         "Update Manufacturer Fail(ERROR_NO_RESULT_LOG))\r\n", 84},
    };
    Make({}, StringToolEnvironment());
    Run([&] {
        [&] {
            ASSERT_TRUE(WaitShown());
            for (const Row& row : rows) {
                SCOPED_TRACE(row.name);
                Prepare(*dlg_);
                // OutputResult makes the update write result.txt, which is checked below.
                dlg_->m_Settings.Set(option::OutputResult, true);
                dlg_->m_DownloadResult.store(row.download);
                answer_ = row.answer;
                // A stale answer is laid down before each row; when answer_ is empty the starter
                // writes nothing, so a pane without OLD-ANSWER shows the stale file was not read.
                WriteText(dlg_->m_Settings.Workspace / "SNUpdate_Result.txt", "OLD-ANSWER");
                const std::string pane = Update(0);
                EXPECT_NE(pane.find(row.line), std::string::npos) << pane;
                EXPECT_EQ(pane.find("OLD-ANSWER"), std::string::npos);
                EXPECT_EQ(dlg_->m_LastResult.load(), row.verdict);
                // The update writes its verdict back into m_DownloadResult, so a following step
                // sees the run's first failure.
                EXPECT_EQ(dlg_->m_DownloadResult.load(), row.verdict);
                // A failing verdict is written as "Fail," and the number, for example "Fail,84"; a
                // pass is written as "Pass".
                EXPECT_EQ(ReadText(dlg_->m_Settings.Workspace / "result.txt"),
                          row.verdict == 0 ? "Pass" : "Fail," + std::to_string(row.verdict));
                EXPECT_TRUE(
                    HasCall(view_.calls(), std::string("set_text 1007 ") + GetResultText(row.verdict)));
            }
        }();
        view_.request_close();
    });
}

TEST_F(StringUpdate, AnOldAnswerFoundElsewhereKeepsTheFailure) {
    // Not in the Workspace: FindFile finds the name in the working folder.
    const std::filesystem::path previous = std::filesystem::current_path();
    const std::filesystem::path other = folder_ / "cwd";
    std::filesystem::create_directories(other);
    WriteText(other / "SNUpdate_Result.txt", "STALE");
    const std::filesystem::path workspace = folder_ / "ws";
    std::filesystem::create_directories(workspace);
    // No start, so no answer of this run can appear.
    startable_ = false;
    // The working folder is process-wide; it is set before the dialog is made and restored right
    // after the run, so later tests start in the old folder.
    std::filesystem::current_path(other);
    const std::string pane = RunUpdate(0, [&](CKestrunDlg& dlg) { dlg.m_Settings.Workspace = workspace; });
    std::filesystem::current_path(previous);
    // It was there before the program started: no answer of this run. It
    // is neither read nor removed.
    EXPECT_EQ(pane.find("STALE"), std::string::npos);
    EXPECT_NE(pane.find("Update Manufacturer Fail(ERROR_NO_RESULT_LOG))\r\n"), std::string::npos);
    EXPECT_EQ(dlg_->m_LastResult.load(), 2);
    // The stale file outside the Workspace is left in place, and no descriptor to it stays open.
    EXPECT_TRUE(std::filesystem::exists(other / "SNUpdate_Result.txt"));
    EXPECT_FALSE(OpenInThisProcess(other / "SNUpdate_Result.txt"));
}

// The program starts but leaves no answer, and the Workspace points at a folder that does not
// exist, so no answer file is found anywhere.
TEST_F(StringUpdate, NoAnswerAnywhereGivesTheOpenError) {
    answer_.reset();
    const std::string pane =
        RunUpdate(0, [&](CKestrunDlg& dlg) { dlg.m_Settings.Workspace = folder_ / "none"; });
    EXPECT_NE(pane.find("Update Manufacturer Fail(ERROR_NO_RESULT_LOG))\r\n"), std::string::npos);
    EXPECT_EQ(dlg_->m_LastResult.load(), ENOENT);
    EXPECT_TRUE(HasCall(view_.calls(), "set_text 1007 Device busy"));  // ENOENT is 2 here
}

// The real program: the stand-in, started through the process layer.
class StringUpdateProgram : public DialogFixture {
protected:
    DialogEnvironment RealStarter() {
        DialogEnvironment env = Environment();
        env.start_program = StartProgram;
        return env;
    }
    // Sets a variable for the stand-in, before the dialog's threads start;
    // it is removed once they have ended.
    void SetEnv(const char* name, const std::string& value) {
        ::setenv(name, value.c_str(), 1);
        // Only the pointer is kept, so each name must outlive the fixture, as the string constants
        // passed here do.
        env_names_.push_back(name);
    }
    void TearDown() override {
        WriteText(release_, "");  // a stand-in still waiting ends
        DialogFixture::TearDown();
        for (const char* name : env_names_) ::unsetenv(name);
    }
    std::vector<const char*> env_names_;
    // The process id in the name keeps test processes that run at the same time from sharing one
    // release file.
    std::filesystem::path release_ =
        std::filesystem::temp_directory_path() / ("tarnwick_sn_release_" + std::to_string(::getpid()));
};

TEST_F(StringUpdateProgram, WorkerActionHoldsReadyWhileTheProgramRunsAndReadsItsAnswer) {
    std::filesystem::remove(release_);
    const std::filesystem::path record = folder_ / "record.bin";
    SetEnv(zelm::test::kStandInAnswerVar, (folder_ / "SNUpdate_Result.txt").string());
    SetEnv(zelm::test::kStandInAnswerTextVar, "DONE\nrest");
    SetEnv(zelm::test::kStandInRecordVar, record.string());
    SetEnv(zelm::test::kStandInWaitForVar, release_.string());
    Make({}, RealStarter());
    Run([&] {
        [&] {
            ASSERT_TRUE(WaitShown());
            dlg_->m_Settings.UpdateSNTool = ZELM_STAND_IN;
            dlg_->m_Settings.ReworkSerialNumber = 1;
            dlg_->m_KeptSerial = "SN 42";
            // PostAction hands the update to the worker thread, which takes the ready flag for it.
            ASSERT_TRUE(dlg_->PostAction(kActionUpdateSerialNumber));
            ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(record); }));
            // The program runs: no other operation may start.
            EXPECT_FALSE(dlg_->IsReady());
            EXPECT_FALSE(dlg_->TryTakeReady());
        }();
        WriteText(release_, "");
        EXPECT_TRUE(WaitShown());  // the action has ended
        view_.request_close();
    });
    const auto rec = zelm::test::read_stand_in_record(record);
    ASSERT_TRUE(rec);
    // argv[0] is the program path as given, and "SN 42" stays one element despite its blank.
    EXPECT_EQ(rec->argv, (Args{ZELM_STAND_IN, "-s", "-snaddr", "1", "-sn", "SN 42"}));
    // Only the first word of the answer, DONE, is shown and judged.
    EXPECT_NE(view_.pane_text(id::kMainPane).find("Update Serialnumber : DONE\r\n"), std::string::npos);
    EXPECT_EQ(dlg_->m_LastResult.load(), 0);
}

TEST_F(StringUpdateProgram, TheWaitEndsWhenTheToolStops) {
    std::filesystem::remove(release_);
    const std::filesystem::path record = folder_ / "record.bin";
    SetEnv(zelm::test::kStandInRecordVar, record.string());
    SetEnv(zelm::test::kStandInWaitForVar, release_.string());
    Make({}, RealStarter());
    std::atomic<bool> returned{false};
    Run([&] {
        if (!WaitShown()) {
            ADD_FAILURE() << "the window did not settle";
            view_.request_close();
            return;
        }
        dlg_->m_Settings.UpdateSNTool = ZELM_STAND_IN;
        // UpdateString blocks while the program runs, so it is called on its own thread and the
        // test watches for its return.
        std::thread update([&] {
            dlg_->UpdateString(0);
            returned = true;
        });
        EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(record); }));
        EXPECT_FALSE(returned.load());
        dlg_->ClearRunFlag();  // the tool stops: the wait ends, the program keeps running
        EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
        WriteText(release_, "");
        update.join();
        view_.request_close();
    });
    EXPECT_TRUE(returned.load());
}

// The "..." button.
class ChooseFile : public DialogFixture {
protected:
    // Builds an 80-byte file: 64 filler bytes, then a 16-byte trailer holding the pid and the vid
    // low byte first, the letters 'U','F','D', the trailer length 16 and a 4-byte CRC slot at the
    // end.
    std::filesystem::path MakeFirmware(const std::string& name, uint16_t vid, uint16_t pid) {
        std::vector<uint8_t> bytes(64, 0x5A);
        const uint8_t suffix[16] = {0x00,
                                    0x01,
                                    uint8_t(pid),
                                    uint8_t(pid >> 8),
                                    uint8_t(vid),
                                    uint8_t(vid >> 8),
                                    0x00,
                                    0x01,
                                    'U',
                                    'F',
                                    'D',
                                    16,
                                    0,
                                    0,
                                    0,
                                    0};
        bytes.insert(bytes.end(), suffix, suffix + 16);
        uint8_t mode = 1;
        int status = -1;
        uint32_t crc = 0;
        DFU_Handle none{};
        // "calc_crc" with mode 1 is given the first 76 of the 80 bytes (all but the CRC slot) and
        // a zeroed handle, and fills crc.
        DFU_Extension(&none, "calc_crc", &mode, &status, bytes.data(), int(bytes.size() - 4), &crc);
        // The CRC goes into the last four bytes, low byte first.
        for (int i = 0; i < 4; ++i) bytes[bytes.size() - 4 + i] = uint8_t(crc >> (8 * i));
        const std::filesystem::path file = folder_ / name;
        std::ofstream(file, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
        return file;
    }
};

TEST_F(ChooseFile, ChosenFileIsLoadedAndOnlyAnotherDevicesFileRescans) {
    const auto same = MakeFirmware("same.bin", 0x1234, 0x5678);
    const auto other = MakeFirmware("other.bin", 0x1234, 0x9999);
    Make();
    std::vector<zelm::ui::FileOpenRequest> requests;
    std::string answer;
    // The chooser records each request and answers with whatever answer holds at the time.
    view_.set_file_chooser([&](const zelm::ui::FileOpenRequest& r) -> std::optional<std::string> {
        requests.push_back(r);
        return answer;
    });
    size_t scansAfterSame = 0, scansAfterOther = 0;
    // Counts the "===== Scan =====" headers in the main pane; the count before and after a click
    // gives the rescans that click caused.
    auto scans = [this] {
        const std::string pane = view_.pane_text(id::kMainPane);
        size_t n = 0;
        for (size_t at = pane.find("===== Scan ====="); at != std::string::npos;
             at = pane.find("===== Scan =====", at + 1))
            ++n;
        return n;
    };
    Run([&] {
        [&] {
            ASSERT_TRUE(WaitShown());
            // The device is set to vid 0x1234, pid 0x5678: same.bin matches it and loads with no
            // rescan, while other.bin differs in pid and rescans once.
            OnUi([&] {
                dlg_->m_Device.vid = 0x1234;
                dlg_->m_Device.pid = 0x5678;
                const size_t before = scans();
                answer = same.string();
                dlg_->OnBnClickedChooseFile();
                scansAfterSame = scans() - before;
                EXPECT_EQ(dlg_->m_Settings.FirmwarePath, same);
                EXPECT_EQ(view_.text(id::kFileEdit), same.string());
                EXPECT_EQ(dlg_->m_File.pid, 0x5678);
                answer = other.string();
                dlg_->OnBnClickedChooseFile();
                scansAfterOther = scans() - before;
                EXPECT_EQ(dlg_->m_File.pid, 0x9999);
            });
            // While an operation runs the click does nothing.
            ASSERT_TRUE(WaitFor([&] { return dlg_->TryTakeReady(); }));
            OnUi([&] { dlg_->OnBnClickedChooseFile(); });
            dlg_->ReleaseReady();
        }();
        view_.request_close();
    });
    EXPECT_EQ(scansAfterSame, 0u);
    EXPECT_EQ(scansAfterOther, 1u);
    // Two requests only: the click made while the ready flag was held opened no chooser.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].default_extension, "bin");
    EXPECT_EQ(requests[0].initial_name, "*.sfw;*.bin");
    EXPECT_EQ(requests[0].filter,
              "FW files(*.bin;*.sfw)|*.bin;*.sfw;|Bin File(*.bin)|*.bin|sfw File(*.sfw)|*.sfw||");
    EXPECT_EQ(requests[0].initial_folder, dlg_->m_Settings.Workspace.string());
}

TEST_F(DialogFixture, RescueOutsideAdvanceModeOnlyLogs) {
    Make();
    Run([this] {
        [&] {
            ASSERT_TRUE(WaitShown());
            OnUi([this] { dlg_->OnBnClickedRescue(); });
        }();
        view_.request_close();
    });
    EXPECT_NE(view_.pane_text(id::kMainPane).find("Re..?\r\n"), std::string::npos);
}

}  // namespace
