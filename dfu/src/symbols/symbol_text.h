// The symbol list text that "get_dfu_sym_list" builds its list from.
#pragma once

#include <cstdint>

#include "symbols/symbol_list_owner.h"

// Splits the NUL-terminated text at line ends into nodes (sym_list_parse_line),
// in line order; empty lines and lines that are no symbol are skipped. The
// node count goes to *count. A NULL text gives an empty list.
SymbolList parse_symbol_text(const char* text, int32_t* count);
