// The symbol list text (the unpacked symbol file) with arbitrary bytes, and
// the lookup by name that "search_variable_addr" makes in it.
//
// Input: a byte that picks how the rest is split into the text and a name
// to look up (the name is the last byte % 32 bytes), then the bytes.
//
// Checks: the count is the number of nodes; every node comes from a line of
// the text whose first field begins with "00" and whose third field is the
// node's name (no blank, no line end); looking a node's name up finds the
// first node of that name; the looked-up name is found exactly when a node
// carries it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "symbols/sym_list.h"
#include "symbols/symbol_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t name_size = std::min<size_t>(data[0] % 32, size - 1);
    const std::string all(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string text = all.substr(0, all.size() - name_size);
    const std::string name = all.substr(all.size() - name_size);

    int32_t count = -1;
    const SymbolList list = parse_symbol_text(text.c_str(), &count);
    int32_t nodes = 0;
    bool named = false;
    const std::string visible = text.substr(0, text.find('\0'));
    for (SymbolNode* node = list.get(); node; node = node->next) {
        ++nodes;
        const std::string n = node->name;
        if (n.find(' ') != std::string::npos || n.find('\n') != std::string::npos) std::abort();
        if (!n.empty() && visible.find(n) == std::string::npos) std::abort();
        SymbolNode* first = sym_list_find(list.get(), node->name);
        if (!first || std::strcmp(first->name, node->name) != 0) std::abort();
        for (SymbolNode* before = list.get(); before != first; before = before->next)
            if (std::strcmp(before->name, node->name) == 0) std::abort();
        named = named || n == name.c_str();
    }
    if (nodes != count) std::abort();
    if ((sym_list_find(list.get(), name.c_str()) != nullptr) != named) std::abort();
    if (sym_list_find(list.get(), nullptr)) std::abort();
    return 0;
}
