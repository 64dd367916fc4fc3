// The loaders of files named by the caller read only a regular file: a FIFO
// (waited on by a plain open), a folder or a device gives the loader's
// "cannot open" result at once.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "file/dfu_file.h"
#include "file/whole_file.h"
#include "fixture.h"
#include "support/fifo_wait.h"
#include "zelm_dfu.h"

using namespace dfu_test;

namespace {

// A firmware of family '<': its companion is always opened.
Bytes checked_family() {
    Bytes image = pattern(0x2000, 5);
    image[2] = '<';
    image[517] = 0;  // no partitions
    return with_suffix(image);
}

// Each of the six loaders is run on each of the four kinds, 24 runs in all, and every run must
// return that loader's cannot_open code.
TEST_F(DfuFileTest, LoadersReadOnlyRegularFiles) {
    const std::string fifo = path("fifo.bin");
    // The FIFO is made with neither end held open, so an open for reading that waited for a writer
    // would block; no run here opens its other end.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link checks that a loader judges the file the link reaches, not the link itself.
    ASSERT_EQ(::symlink(fifo.c_str(), path("to_fifo.bin").c_str()), 0);
    ASSERT_EQ(::mkdir(path("folder.bin").c_str(), 0700), 0);
    const std::string firmware = path("fw.sfw");
    // The firmware is a real regular file, so the two .smt cases fail only because of the argument
    // under test.
    write_file(firmware, checked_family());

    struct Kind {
        const char* name;
        std::string path;
    };
    const Kind kinds[] = {
        {"a FIFO", fifo},
        {"a link to a FIFO", path("to_fifo.bin")},
        {"a folder", path("folder.bin")},
        {"a device", "/dev/null"},
    };
    // Both handle and mode are captured by reference in the two extension lambdas and shared by
    // every run.
    DFU_Handle none{};
    uint8_t mode = 4;
    struct Loader {
        const char* name;
        std::function<int(const std::string&)> load;
        // Two loaders expect DFU_ERR_FILE_OPEN and also log a line; the other four expect
        // DFU_ERR_FILE.
        int cannot_open;
    };
    const Loader loaders[] = {
        {"firmware loader",
         [](const std::string& p) {
             // A fresh DfuFile per call, so no run sees state left by an earlier one.
             DfuFile f;
             f.name = p;
             return dfu_load_file(&f, DFU_SUFFIX_OPTIONAL);
         },
         DFU_ERR_FILE_OPEN},
        {"firmware identity",
         [](const std::string& p) {
             DFU_FirmwareInfo2 info{};
             return DFU_Load_Firmware_Info2(nullptr, p.c_str(), &info);
         },
         DFU_ERR_FILE_OPEN},
        {"whole-file reader",
         [](const std::string& p) { return read_whole_file(p.c_str()) ? 0 : DFU_ERR_FILE; }, DFU_ERR_FILE},
        {".smt companion",
         [&](const std::string& p) {
             // status starts at -7, so a call that never writes it cannot match its own return
             // value below.
             int status = -7;
             const int call =
                 DFU_Extension(&none, "sfw_smt_validation", &mode, &status, firmware.c_str(), p.c_str());
             // The companion case passes only when the returned code and the code written to
             // status agree; otherwise -1 goes out and fails the check against DFU_ERR_FILE.
             return call == status ? call : -1;
         },
         DFU_ERR_FILE},
        {".smt validation's firmware",
         [&](const std::string& p) {
             int status = -7;
             // Here only the returned code is checked; status is not compared.
             return DFU_Extension(&none, "sfw_smt_validation", &mode, &status, p.c_str(), firmware.c_str());
         },
         DFU_ERR_FILE},
        {"CFU payload",
         [](const std::string& p) {
             // The CFU loader takes a wide-character path, so the narrow test path is widened
             // through std::filesystem.
             const std::wstring wide = std::filesystem::path(p).wstring();
             return CFU_Load_Firmware_Info(nullptr, wide.c_str(), 0);
         },
         DFU_ERR_FILE},
    };
    for (const Loader& loader : loaders) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(loader.name) + ", " + kind.name);
            // The log is cleared per run so the check below sees only this call's lines.
            log_lines().clear();
            int result = -1;
            EXPECT_TRUE(zelm::test::ends_without_waiting([&] { result = loader.load(kind.path); }, fifo));
            EXPECT_EQ(result, loader.cannot_open);
            // The expected line carries the path exactly as given, so for the link case it names
            // the link, not the FIFO.
            if (loader.cannot_open == DFU_ERR_FILE_OPEN) {
                EXPECT_EQ(log_lines(),
                          std::vector<std::string>{"Could not open file " + kind.path + " for reading"});
            }
        }
    }
}

}  // namespace
