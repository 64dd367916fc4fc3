/*
 * Turns the whole symbol text into a list in line order. A tail pointer makes each append constant
 * time. The SymbolList owns the head, so every node chained behind it is freed with it.
 */
#include "symbols/symbol_text.h"

#include <cstring>
#include <string>

SymbolList parse_symbol_text(const char* text, int32_t* count) {
    SymbolList list;
    *count = 0;
    if (!text) return list;
    SymbolNode* last = nullptr;
    const char* p = text;
    while (*p) {
        const char* end = std::strchr(p, '\n');
        const size_t n = end ? static_cast<size_t>(end - p) : std::strlen(p);
        if (n > 0) {
            const std::string line(p, n);
            if (SymbolNode* node = sym_list_parse_line(line.c_str())) {
                if (last) {
                    last->next = node;
                } else {
                    list.reset(node);
                }
                last = node;
                ++*count;
            }
        }
        p += n;
        // Steps past the newline only when there is one, so a last line without "\n" ends the loop
        // at the NUL.
        if (*p == '\n') ++p;
    }
    return list;
}
