// A HID interface whose input reports come from the fuzz input:
// hid_script_link.cpp defines zelm::hid::Device (and enumerate) in the fuzz
// program, in place of hidraw.cpp of the static platform library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace hidfuzz {

// One read of an input report, as the library got it.
struct Read {
    enum Kind { report, timeout, error } kind = error;
    std::vector<uint8_t> bytes;  // the report (kind report)
};

struct Script {
    std::mutex mutex;  // the reader thread and the updating thread share it
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t at = 0;
    std::vector<uint8_t> descriptor;  // what read_report_descriptor gives
    // The ids and length (with the id byte) of a well-formed answer.
    uint8_t offer_response_id = 0;
    uint8_t content_response_id = 0;
    uint8_t offer_id = 0;
    size_t response_length = 17;
    size_t fail_output = 0;                     // the n-th output report (from 1) fails; 0 none
    std::vector<std::vector<uint8_t>> outputs;  // every output report, as sent
    std::vector<Read> reads;                    // every input report read, in order
};

// The script the stand-in reads; the target sets it for each input.
Script& script();

}  // namespace hidfuzz
