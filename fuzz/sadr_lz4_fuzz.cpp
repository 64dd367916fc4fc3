// The symbol-file chain with arbitrary input. The first byte chooses: bit 0
// unpack a "SADR" container first, bit 1 also parse the input as symbol-list
// lines; the rest is the data. The LZ4 reader decodes into /dev/null.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "symbols/lz4_frame.h"
#include "symbols/sadr_file.h"
#include "symbols/sym_list.h"

namespace {

// Opened once on first use and kept open for every later run, so each decode writes to the same
// stream.
FILE* null_output() {
    static FILE* out = std::fopen("/dev/null", "wb");
    return out;
}

void decode(FILE* input) {
    Lz4Reader reader;
    reader.input = input;
    reader.output = null_output();
    reader.error_stream = nullptr;
    lz4_unpack_frame(&reader);
}

// Splits the text at each newline, links every line the parser accepts in input order, then looks
// up the first symbol's name and "main" before freeing the list.
void parse_lines(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    SymbolNode* head = nullptr;
    SymbolNode** tail = &head;
    size_t start = 0;
    // Using <= lets the empty piece after a final newline be parsed too, e.g. "a\n" gives the
    // lines "a" and "".
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (SymbolNode* node = sym_list_parse_line(line.c_str())) {
            *tail = node;
            // The tail pointer always addresses the last node's next field, so appending keeps the
            // order.
            tail = &node->next;
        }
        start = end + 1;
    }
    if (head) sym_list_find(head, head->name);
    sym_list_find(head, "main");
    sym_list_free(head);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A run needs the control byte plus at least one data byte.
    if (size < 2) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;

    FILE* input = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    if (!input) return 0;
    if (control & 1) {
        std::vector<uint8_t> unpacked(size + 1);
        FILE* payload = fmemopen(unpacked.data(), unpacked.size(), "w+b");
        if (payload) {
            if (qvit_unpack_sadr_stream(input, payload) == SADR_DONE) {
                // Flush and rewind so the decoder reads the unpacked payload from its start.
                std::fflush(payload);
                std::rewind(payload);
                decode(payload);
            }
            std::fclose(payload);
        }
    } else {
        decode(input);
    }
    std::fclose(input);

    // The same bytes the streams read, without the control byte.
    if (control & 2) parse_lines(data, size);
    return 0;
}
