// The camera access library as a loaded module, in the fuzz program:
// camera_module_link.cpp defines zelm::dynlib::Module (in place of
// dlopen.cpp of the static platform library). Every path opens; the entries
// are the camera library's own, compiled into the program and answering
// through camera_script_link.cpp, but O__O and the entries the scan reads
// with, which record each call with what it wrote.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cammod {

struct NamedCall {
    std::string name;
    int count = 0;
    int result = 0;
    // read_64_bytes, read_flash_data: the address; the register, selector
    // or flash type of an entry
    uint32_t address = 0;
    uint32_t length = 0;       // read_flash_data; GetFnXUCtrl's length out; SetASICRegister's value
    std::vector<uint8_t> out;  // the output as the call left it
};

struct Record {
    std::vector<NamedCall> calls;
    int opens = 0;
};

// The record; the target clears it for each input.
Record& record();

}  // namespace cammod
