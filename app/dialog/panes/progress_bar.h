// The dialog's progress bar control (1007).
#pragma once

#include "progress/text_progress_ctrl.h"
