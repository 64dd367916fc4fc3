// The debug logger's enciphered switch file (logger.dat): the bytes of the
// file deciphered as the logger reads them, then its switches read against
// a date.
//
// Input: a control byte (bit 0: the rest is the plain text, enciphered here
// first; else it is the file as stored), today's date as a little-endian
// u32 (yyyymmdd), then the bytes.
//
// Checks: a plain text enciphered as the tool's files are deciphers back to
// itself, zero-padded to whole blocks; a file that is refused leaves the
// flags as they were; an accepted one has a "Life=" key and sets only flags
// whose keys its text holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "debug_logger.h"
#include "resource_store.h"

namespace {

bool same(const LoggerLevels& a, const LoggerLevels& b) {
    return a.DBG == b.DBG && a.ERR == b.ERR && a.INF == b.INF && a.WRN == b.WRN && a.HAD == b.HAD &&
           a.BMK == b.BMK && a.TRACE == b.TRACE;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const bool plain_input = data[0] & 1;
    uint32_t today = 0;
    std::memcpy(&today, data + 1, 4);
    std::vector<uint8_t> file(data + 5, data + size);

    if (plain_input) {
        std::vector<uint8_t> padded(CipherLength(file.size()), 0);
        std::copy(file.begin(), file.end(), padded.begin());
        std::vector<uint8_t> enciphered(padded.size());
        if (!FirmwareEncryptBuffer(padded, padded.size(), enciphered)) std::abort();
        const auto back = CDebugMessage::DecipherSwitchBytes(enciphered);
        if (!back || *back != padded) std::abort();
        file = enciphered;
    }

    const auto plain = CDebugMessage::DecipherSwitchBytes(file);
    if (!plain || plain->size() != CipherLength(file.size())) std::abort();
    LoggerLevels levels;
    levels.DBG = levels.HAD = levels.TRACE = true;  // a pattern a refusal keeps
    const LoggerLevels before = levels;
    const bool accepted = CDebugMessage::ParseLoggerSwitches(*plain, today, levels);

    std::string_view text(reinterpret_cast<const char*>(plain->data()), plain->size());
    text = text.substr(0, text.find('\0'));
    if (!accepted) {
        if (!same(levels, before)) std::abort();
        return 0;
    }
    const auto holds = [&](std::string_view key) { return text.find(key) != std::string_view::npos; };
    if (!holds("Life=") || (levels.DBG && !holds("DBG=")) || (levels.ERR && !holds("ERR=")) ||
        (levels.INF && !holds("INF=")) || (levels.WRN && !holds("WRN=")) || (levels.HAD && !holds("HAD=")) ||
        (levels.BMK && !holds("BMK=")) || (levels.TRACE && !holds("TRACE=")))
        std::abort();
    return 0;
}
