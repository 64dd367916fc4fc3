/*
 * A mutex guards one process-wide WhiteList, so a reader gets a copy of count and both pointers as
 * set together by one call.
 */
#include "prepare/white_list.h"

#include <algorithm>
#include <mutex>

namespace {
std::mutex g_mutex;
WhiteList g_list;
}  // namespace

void dfu_set_white_list(uint32_t word_count, const uint16_t* device, const uint16_t* file) {
    std::lock_guard lock(g_mutex);
    g_list.count = std::min(word_count, kWhiteListMaxWords);
    g_list.device = device;
    g_list.file = file;
}

WhiteList dfu_white_list() {
    std::lock_guard lock(g_mutex);
    return g_list;
}
