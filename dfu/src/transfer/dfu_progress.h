// Progress reports of the transfer loops through the context's callback.
#pragma once

#include <cstdint>

#include "core/context.h"

// Calls the progress callback when one is set.
inline void dfu_progress(DFU_Context* ctx, const char* operation, int64_t done, int64_t total) {
    if (!ctx) return;
    if (DFU_ProgressCallback cb = ctx->progress_callback.load())
        cb(ctx->user_word.load(), operation, done, total);
}
