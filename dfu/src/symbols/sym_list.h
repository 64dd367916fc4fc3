// The symbol list: one entry per text line, "<address> <size> <name>" with a
// hexadecimal address that begins with "00" and a hexadecimal size.
#pragma once

#include <cstdint>

// One entry. A plain C record: the list's head is handed to callers of the
// library's extension command, who walk it by next.
struct SymbolNode {
    uint32_t address;
    uint32_t size;
    char* name;  // malloc'd
    SymbolNode* next;
};

// A new node for the line (its fields split at blanks, a final "\n" cut off
// the name), or NULL when a field is missing, the address does not begin
// with "00", or memory runs out. Free it with sym_list_free.
SymbolNode* sym_list_parse_line(const char* line);

// The first node from first on whose name equals name exactly, or NULL.
SymbolNode* sym_list_find(SymbolNode* first, const char* name);

// Frees every node from first on, with its name.
void sym_list_free(SymbolNode* first);
