// The progress bar control of the dialog: the text progress control when
// the build has it, else a plain bar that keeps its state.
#pragma once

#if __has_include("progress/text_progress_ctrl.h")
#include "progress/text_progress_ctrl.h"
#else
#include "panes/progress_bar_fallback.h"
#endif
