/*
 * Builds, searches and frees the singly linked symbol list. Each line is split at spaces, checked,
 * and turned into a calloc'd node whose name is a strdup copy, so sym_list_free releases both with
 * free. A parsed node's next is NULL, and callers chain nodes themselves.
 */
#include "symbols/sym_list.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The blank-separated fields of a line (runs of blanks separate once).
std::vector<std::string> split_fields(const char* line) {
    std::vector<std::string> fields;
    const char* p = line;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        const char* start = p;
        while (*p && *p != ' ') ++p;
        fields.emplace_back(start, p);
    }
    return fields;
}

uint32_t parse_hex(const std::string& text) {
    return static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 16));
}

}  // namespace

SymbolNode* sym_list_parse_line(const char* line) {
    if (!line) return nullptr;
    std::vector<std::string> fields = split_fields(line);
    // compare(0, 2, "00") also rejects an address field shorter than two characters, so "0" alone
    // is no symbol.
    if (fields.size() < 3 || fields[0].compare(0, 2, "00") != 0) return nullptr;
    std::string name = fields[2];
    if (!name.empty() && name.back() == '\n') name.pop_back();

    // calloc zeroes the node, so next starts as NULL and the node can be chained or freed as it
    // is.
    auto* node = static_cast<SymbolNode*>(std::calloc(1, sizeof(SymbolNode)));
    if (!node) return nullptr;
    node->name = ::strdup(name.c_str());
    if (!node->name) {
        std::free(node);
        return nullptr;
    }
    // strtoull stops at the first non-hex character and the cast keeps the low 32 bits; for
    // example "00401000" gives 0x401000.
    node->address = parse_hex(fields[0]);
    node->size = parse_hex(fields[1]);
    return node;
}

SymbolNode* sym_list_find(SymbolNode* first, const char* name) {
    if (!name) return nullptr;
    for (SymbolNode* node = first; node; node = node->next) {
        if (node->name && std::strcmp(node->name, name) == 0) return node;
    }
    return nullptr;
}

void sym_list_free(SymbolNode* first) {
    while (first) {
        SymbolNode* next = first->next;
        std::free(first->name);
        std::free(first);
        first = next;
    }
}
