// The logger's enciphered switch file read from disk: ReadEncryptedFile and
// a logger made over a folder holding it as logger.dat.
//
// Input: a control byte (bits 0-1: 0 the rest is the file, 1 the rest is
// plain text that is enciphered into the file first, 2 the file is the rest
// grown with a hole to 1 MiB plus 1 plus the last byte's value, 3
// logger.dat is a FIFO), then the bytes.
//
// Checks: a file reads as its bytes decipher (zero-padded to whole blocks),
// an enciphered text reads back as itself zero-padded; a file above 1 MiB
// and a FIFO are refused (a file of exactly 1 MiB is read: checked once) with the output untouched (and a
// FIFO without waiting for a writer); the logger accepts the file exactly when its switches, read against the
// fixed date, are accepted, with those flags.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "debug_logger.h"
#include "fuzz_folder.h"
#include "resource_store.h"
#include "system/system.h"

namespace fs = std::filesystem;

namespace {

constexpr int64_t kToday = 20260102;

bool same(const LoggerLevels& a, const LoggerLevels& b) {
    return a.DBG == b.DBG && a.ERR == b.ERR && a.INF == b.INF && a.WRN == b.WRN && a.HAD == b.HAD &&
           a.BMK == b.BMK && a.TRACE == b.TRACE;
}

void write(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool clock_set = [] {
        zelm::sys::set_local_time_source([] { return zelm::sys::LocalTime{2026, 1, 2, 3, 4, 5, 6}; });
        return true;
    }();
    (void)clock_set;
    if (size < 1) return 0;
    const fs::path& dir = fuzzfolder::Folder("encrypted_file");
    const fs::path dat = dir / "logger.dat";
    static const bool bound_checked = [&] {
        std::vector<uint8_t> out;
        write(dat, {});
        fs::resize_file(dat, 1u << 20);
        if (CDebugMessage::ReadEncryptedFile(dat, out) != 0 || out.size() != 1u << 20) std::abort();
        return true;
    }();
    (void)bound_checked;
    fs::remove(dat);
    const int mode = data[0] & 3;
    std::vector<uint8_t> bytes(data + 1, data + size);
    std::vector<uint8_t> plain;
    if (mode == 1) {
        plain = bytes;
        plain.resize(CipherLength(plain.size()), 0);
        bytes.assign(plain.size(), 0);
        if (!FirmwareEncryptBuffer(plain, plain.size(), bytes)) std::abort();
    }
    if (mode == 3) {
        if (::mkfifo(dat.c_str(), 0600) != 0) std::abort();
    } else {
        write(dat, bytes);
        if (mode == 2) fs::resize_file(dat, (1u << 20) + 1 + (bytes.empty() ? 0 : bytes.back()));
    }

    std::vector<uint8_t> out{0x42};
    const int rc = CDebugMessage::ReadEncryptedFile(dat, out);
    const bool refused = mode >= 2;
    if (refused) {
        if (rc != 1 || out != std::vector<uint8_t>{0x42}) std::abort();
    } else {
        if (rc != 0) std::abort();
        const auto expected = CDebugMessage::DecipherSwitchBytes(bytes);
        if (!expected || out != *expected || out.size() != CipherLength(bytes.size())) std::abort();
        if (mode == 1 && out != plain) std::abort();
    }

    LoggerLevels levels;
    const bool accepted = !refused && CDebugMessage::ParseLoggerSwitches(out, kToday, levels);
    const CDebugMessage logger(LoggerFolders{dir, dir, dir / "temp"});
    if (logger.Accepted() != accepted || (accepted && !same(logger.Levels(), levels))) std::abort();
    return 0;
}
