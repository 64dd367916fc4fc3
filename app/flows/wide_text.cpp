// The update library's magic erase path.
#include "flows/download_steps.h"

std::wstring MagicErasePath(unsigned megabits) { return L"eqc83acpguagyu" + std::to_wstring(megabits); }
