// Ownership of a symbol list (sym_list.h): the context keeps the list it
// built and frees every node with its name when it ends.
#pragma once

#include <memory>

#include "symbols/sym_list.h"

struct SymbolListFree {
    void operator()(SymbolNode* first) const { sym_list_free(first); }
};
using SymbolList = std::unique_ptr<SymbolNode, SymbolListFree>;
