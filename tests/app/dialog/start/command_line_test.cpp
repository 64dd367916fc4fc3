// The command line: parsing of single arguments and the switch table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "start/command_line.h"

using namespace tarnwick;

namespace {

// Checks how ParseCommandLine fills a CCommandLineInfoEx with key and value options, and how
// ApplyCommandLineWords turns those options into the option bytes and the file-name members of
// CommandLineTargets. Apply runs both steps in that order on fresh objects, so every case starts
// from the defaults. The tables pin down switch spellings, case rules, required numbers and the
// fallbacks used when a value is missing or unusable.
CommandLineTargets Apply(std::vector<std::string> args) {
    CCommandLineInfoEx info;
    ParseCommandLine(args, info);
    CommandLineTargets t;
    ApplyCommandLineWords(info, t);
    return t;
}

// A value can follow a colon or come as the next word, with "/" or "-" in front. A bare switch, or
// an empty value after the colon, reads "TRUE". A following plain word replaces a value given
// after the colon, as "x" does for "/erase:73052", and only one following word is taken. A "/"
// word that is no known switch counts as a value, so "/tmp/out.bin" becomes the value of "/u". A
// known switch such as "/f" leaves "/u" at "TRUE".
TEST(CommandLineParse, ValuesOfSwitches) {
    struct Case {
        std::vector<std::string> args;
        const char* key;
        const char* value;  // nullptr: the key is absent
    };
    const Case cases[] = {
        {{"/f:fw.bin"}, "f", "fw.bin"},
        {{"/f", "fw.bin"}, "f", "fw.bin"},
        {{"-f", "fw.bin"}, "f", "fw.bin"},
        {{"/s"}, "s", "TRUE"},
        {{"/f:"}, "f", "TRUE"},
        {{"/erase:73052", "x"}, "erase", "x"},
        {{"/find_device:1:2:3"}, "find_device", "1:2:3"},
        {{"/:::ini:a:b"}, "ini", "a:b"},  // leading ":" are skipped
        {{"/u", "/f"}, "u", "TRUE"},
        {{"/u", "/tmp/out.bin"}, "u", "/tmp/out.bin"},  // an unknown "/" word is a path
        {{"/Erase:73052"}, "Erase", nullptr},
        {{"/s", "a", "b"}, "s", "a"},
    };
    for (const Case& c : cases) {
        CCommandLineInfoEx info;
        ParseCommandLine(c.args, info);
        // The first two words name the case in failure messages.
        std::string label = c.args.front() + (c.args.size() > 1 ? " " + c.args[1] : "");
        if (c.key == nullptr) {
            EXPECT_TRUE(info.Options().empty()) << label;
        } else if (c.value == nullptr) {
            // HasOption is compared as a count of 0 or 1. "/Erase:73052" leaves no option under
            // the key "Erase" as it is written.
            EXPECT_EQ(info.HasOption(c.key), 0) << label;
        } else {
            ASSERT_EQ(info.HasOption(c.key), 1) << label;
            EXPECT_EQ(info.Lookup(c.key), c.value) << label;
        }
    }
}

// ParseParam is fed one word at a time here. Leading colons are dropped before the key, and a word
// that matches no switch is still stored with the value "TRUE".
TEST(CommandLineParse, DirectCallsKeepUnknownSwitchesAndSkipLeadingColons) {
    CCommandLineInfoEx info;
    info.ParseParam("::ini:a:b", true, false);
    info.ParseParam("other", true, true);
    EXPECT_EQ(info.Lookup("ini"), "a:b");
    EXPECT_EQ(info.Lookup("other"), "TRUE");  // kept, with no effect
}

// Each switch sets bits in JobFlags, RunFlags or ExtraFlags, and most also set CommandLineMode.
// CheckFlags stays 0 in every case. Case rules differ by switch: "/S", "/APPVER", "/CMD_CHECK" and
// "/U_all" act, while "/Erase", "/ERASE_ALL" and "/U_ALL" do not. "/erase", "/detach" and
// "/erase_all" act only with their one exact number, and "/find_device" only with a value.
// "/quillmarrowed" sets HiddenMode without CommandLineMode.
TEST(CommandLineWords, SwitchTable) {
    struct Case {
        std::vector<std::string> args;
        uint8_t job, run, extra;
    };
    constexpr uint8_t CLM = option::CommandLineMode.mask();
    constexpr uint8_t kDownload = option::DownloadJob.mask(), kDump = option::DumpJob.mask(),
                      kErase = option::EraseJob.mask(), kDetach = option::DetachJob.mask(),
                      kAppVer = option::QueryAppVersion.mask(), kDevVer = option::QueryDevVersion.mask(),
                      kBinVer = option::QueryBinVersion.mask(), kForce = option::Force.mask(),
                      kCheck = option::QueryCheckDevAndBin.mask(), kHidden = option::HiddenMode.mask(),
                      kErase57 = option::Erase57Job.mask(), kDumpAll = option::DumpAllJob.mask();
    const Case cases[] = {
        {{}, 0, 0, 0},
        {{"/s"}, kDownload | CLM, 0, 0},
        {{"/S"}, kDownload | CLM, 0, 0},
        {{"/erase:73052"}, kErase | CLM, 0, 0},
        {{"/erase:73053"}, 0, 0, 0},
        {{"/erase"}, 0, 0, 0},
        {{"/Erase:73052"}, 0, 0, 0},
        {{"/detach:52937"}, kDetach | CLM, 0, 0},
        {{"/detach:1"}, 0, 0, 0},
        {{"/u"}, kDump | CLM, 0, 0},
        {{"/f"}, kDownload | CLM, kForce, 0},
        {{"/force"}, kDownload | CLM, kForce, 0},
        {{"/appver"}, kAppVer | CLM, 0, 0},
        {{"/APPVER"}, kAppVer | CLM, 0, 0},
        {{"/modulever"}, kDevVer | CLM, 0, 0},
        {{"/payloadver"}, kBinVer | CLM, 0, 0},
        {{"/cmd_check"}, CLM, kCheck, 0},
        {{"/CMD_CHECK"}, CLM, kCheck, 0},
        {{"/quillmarrowed"}, 0, kHidden, 0},
        {{"/find_device"}, 0, 0, 0},
        {{"/find_device:1:2:3"}, CLM, 0, 0},
        {{"/erase_all:86205"}, CLM, 0, kErase57},
        {{"/ERASE_ALL:86205"}, 0, 0, 0},
        {{"/erase_all:86206"}, 0, 0, 0},
        {{"/u_all"}, CLM, 0, kDumpAll},
        {{"/U_all"}, CLM, 0, kDumpAll},
        {{"/U_ALL"}, 0, 0, 0},
        {{"/verbose"}, 0, 0, 0},
        {{"/msgwnd:1a2b"}, 0, 0, 0},
        {{"/ini:x.ini"}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CommandLineTargets t = Apply(c.args);
        std::string label = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(t.options.byte(OptionByte::JobFlags), c.job) << label;
        EXPECT_EQ(t.options.byte(OptionByte::RunFlags), c.run) << label;
        EXPECT_EQ(t.options.byte(OptionByte::ExtraFlags), c.extra) << label;
        EXPECT_EQ(t.options.byte(OptionByte::CheckFlags), 0) << label;
    }
}

// The defaults hold when a switch has no usable value. "/u" followed by the switch "/f" keeps
// "upload.sfw", "/f" alone leaves the download name empty, and a bare "/ini", whose value is
// "TRUE", keeps "setting.ini".
TEST(CommandLineWords, MembersAndDefaults) {
    CommandLineTargets none = Apply({});
    EXPECT_EQ(none.DumpFileName, "upload.sfw");
    EXPECT_EQ(none.SettingsFileName, "setting.ini");
    EXPECT_EQ(none.DownloadFileName, "");
    EXPECT_EQ(none.ProgressWindow, 0u);
    EXPECT_FALSE(none.VerboseEcho);

    EXPECT_EQ(Apply({"/u", "out.bin"}).DumpFileName, "out.bin");
    EXPECT_EQ(Apply({"/u", "/f"}).DumpFileName, "upload.sfw");
    EXPECT_EQ(Apply({"/f"}).DownloadFileName, "");
    EXPECT_EQ(Apply({"-f", "fw.bin"}).DownloadFileName, "fw.bin");
    EXPECT_EQ(Apply({"/modulever:ver.txt"}).QueryOutputFileName, "ver.txt");
    EXPECT_EQ(Apply({"/ini:other.ini"}).SettingsFileName, "other.ini");
    EXPECT_EQ(Apply({"/ini"}).SettingsFileName, "setting.ini");
    EXPECT_EQ(Apply({"/find_device:0408:5678:0001"}).FindDeviceText, "0408:5678:0001");
    EXPECT_TRUE(Apply({"/verbose"}).VerboseEcho);
}

// The "/msgwnd" value is read as hexadecimal of up to eight digits, so "1a2b" gives 0x1a2b. Nine
// digits, non-hex letters or a "0x" prefix all give 0.
TEST(CommandLineWords, ProgressWindowNumbers) {
    struct Case {
        const char* value;
        uint32_t window;
    };
    const Case cases[] = {
        {"1a2b", 0x1a2b}, {"FFFFFFFF", 0xFFFFFFFF}, {"10000", 0x10000}, {"10001", 0x10001},
        {"0", 0},         {"123456789", 0},         {"xyz", 0},         {"0x12", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Apply({std::string("/msgwnd:") + c.value}).ProgressWindow, c.window) << c.value;
    }
    EXPECT_EQ(Apply({"/msgwnd"}).ProgressWindow, 0u);  // "TRUE" is no number
}

TEST(CommandLineWords, FileNamesAreTakenWholeAtAnyLength) {
    // Longer than the 259 characters of the original members, and a path
    // near the system's limit; characters, not bytes, with two-byte ones.
    std::string wide;
    for (int i = 0; i < 300; ++i) wide += "\xC3\xA4";
    const std::string names[] = {std::string(260, 'a'), std::string(4000, 'b') + ".bin", wide};
    for (const std::string& name : names) {
        EXPECT_EQ(Apply({"/u:" + name}).DumpFileName, name);
        EXPECT_EQ(Apply({"/f", name}).DownloadFileName, name);
        EXPECT_EQ(Apply({"/modulever:" + name}).QueryOutputFileName, name);
        EXPECT_EQ(Apply({"-ini", name}).SettingsFileName, name);
    }

    // Unlike file names, a find_device text of 100 characters is refused whole. The text stays
    // empty and no CommandLineMode bit is set, unlike with the short "1:2:3" form.
    CommandLineTargets t = Apply({"/find_device:" + std::string(100, '1')});
    EXPECT_EQ(t.FindDeviceText, "");
    EXPECT_EQ(t.options.byte(OptionByte::JobFlags), 0);
}

}  // namespace
