// The "SADR" container of the device's symbol file: a 16-byte header, "SADR"
// and the payload length as ASCII decimal digits from byte 4, then the payload.
#pragma once

#include <cstdio>

enum SadrResult : int {
    SADR_DONE = 1,
    SADR_INPUT_FAILED = -1,   // the input cannot be opened
    SADR_OUTPUT_FAILED = -2,  // the output cannot be opened or written
    SADR_NOT_SADR = -3,       // the input is not a container (the output stays empty)
};

// Copies the payload of the container at input_path to output_path. An input
// of 16 bytes or less gives an empty output and SADR_DONE; a payload cut short
// by the end of the input is copied as far as it goes.
int qvit_unpack_sadr_file(const char* input_path, const char* output_path);

// The same between open streams (neither is closed).
int qvit_unpack_sadr_stream(FILE* input, FILE* output);
