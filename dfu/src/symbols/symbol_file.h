// The device's symbol file: an LZ4 stream inside a "SADR" container.
#pragma once

// Unpacks the container at input_path into an unnamed temporary file and
// decodes its LZ4 stream into the text file output_path (the symbol list).
// Result 1 done; DFU_ERR_FILE no temporary file can be made, the input is no
// container or cannot be read, the LZ4 stream is malformed, or the output
// cannot be written. Nothing of the temporary file stays.
int qvit_unpack_symbol_file(const char* input_path, const char* output_path);
