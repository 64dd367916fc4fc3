// DfuSe options: "[address][:modifier[:modifier...]]", modifiers "force",
// "leave", "unprotect", "mass-erase", "will-reset" (or any prefix of one) or
// a number, the upload length.
#pragma once

#include <cstdint>

#include "core/results.h"

struct DfuseOptions {
    bool address_given = false;
    uint32_t address = 0;
    unsigned force = 0;
    bool leave = false;
    bool unprotect = false;
    bool mass_erase = false;
    bool will_reset = false;
    uint32_t length = 0;  // upload length; 0 = not given
};

// Parses text into *options (reset first). Numbers are C numbers (decimal, 0x
// hexadecimal, 0 octal) of at most 32 bits. Result: 0, or kDfuErrInvalid after
// logging "Invalid dfuse address: %s" / "Invalid dfuse modifier: %s".
int dfuse_parse_options(const char* text, DfuseOptions* options);
