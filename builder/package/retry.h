// One more attempt at a resource write that failed.
#pragma once

#include <cstdint>
#include <functional>

namespace zelm::builder {

inline constexpr uint32_t kRetryPauseMs = 300;

// Runs `attempt`; when it returns 0, sends "retry." to the debug output,
// waits kRetryPauseMs on the process clock and runs it once more. Returns
// the last attempt's result.
int WithOneRetry(const std::function<int()>& attempt);

}  // namespace zelm::builder
