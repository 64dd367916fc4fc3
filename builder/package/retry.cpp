/*
 * Runs a resource write and, only when it returns 0, pauses and tries exactly once more.
 */
#include "package/retry.h"

#include "system/system.h"

namespace zelm::builder {

int WithOneRetry(const std::function<int()>& attempt) {
    if (int r = attempt()) return r;
    zelm::sys::debug_output("retry.");
    zelm::sys::sleep_ms(kRetryPauseMs);
    return attempt();
}

}  // namespace zelm::builder
