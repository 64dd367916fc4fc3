/*
 * Parses "[address][:modifier...]" into DfuseOptions. The text before the first ':' is the
 * address. Each colon-separated piece after it is tried as a prefix of a keyword and otherwise as
 * the upload length. The first piece that fits neither is logged and stops the parse with
 * kDfuErrInvalid.
 */
#include "dfuse/dfuse_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.h"
#include "core/results.h"

namespace {

constexpr const char* kName = "dfuse_parse_options";

// A whole text as a C number of at most 32 bits.
bool parse_number(const std::string& text, uint32_t* out) {
    // strtoull would accept a leading sign or blank, turning "-1" into a huge value, so those
    // forms are rejected first.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
    // The whole text must be consumed, so "0x10k" fails.
    if (errno != 0 || end != text.c_str() + text.size() || v > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// The modifier is a non-empty prefix of word.
bool names(const std::string& modifier, const char* word) {
    // "f" selects force and "mass" selects mass-erase. The keywords have distinct first letters,
    // so the order of the tests does not matter.
    return !modifier.empty() && modifier.size() <= std::strlen(word) &&
           std::strncmp(modifier.c_str(), word, modifier.size()) == 0;
}

}  // namespace

int dfuse_parse_options(const char* text, DfuseOptions* options) {
    *options = DfuseOptions{};
    if (!text) return 0;
    const std::string all(text);
    size_t colon = all.find(':');
    // Without a colon, substr takes the whole text as the address.
    const std::string address = all.substr(0, colon);
    if (!address.empty()) {
        if (!parse_number(address, &options->address)) {
            DFU_LOG_AS(dfu_global_log_sink(), kName, "Invalid dfuse address: %s", address.c_str());
            return kDfuErrInvalid;
        }
        options->address_given = true;
    }
    while (colon != std::string::npos) {
        const size_t next = all.find(':', colon + 1);
        const std::string modifier =
            all.substr(colon + 1, next == std::string::npos ? std::string::npos : next - colon - 1);
        colon = next;
        if (names(modifier, "force")) {
            // Repeats are counted: "force:force" sets force to 2.
            ++options->force;
        } else if (names(modifier, "leave")) {
            options->leave = true;
        } else if (names(modifier, "unprotect")) {
            options->unprotect = true;
        } else if (names(modifier, "mass-erase")) {
            options->mass_erase = true;
        } else if (names(modifier, "will-reset")) {
            options->will_reset = true;
        } else if (!parse_number(modifier, &options->length)) {
            DFU_LOG_AS(dfu_global_log_sink(), kName, "Invalid dfuse modifier: %s", modifier.c_str());
            return kDfuErrInvalid;
        }
    }
    return 0;
}
