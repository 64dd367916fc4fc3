// CFU_Finalize: the CFU side keeps nothing between calls that needs ending.
#include "zelm_dfu.h"

extern "C" ZELM_DFU_API void CFU_Finalize(void) {}
