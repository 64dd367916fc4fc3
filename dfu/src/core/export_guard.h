// The one guard at the C boundary: every export runs its body through it,
// so no exception (an allocation failure deep in a conversion, a stream or
// a container) leaves the library.
#pragma once

#include <new>

// Runs body and returns its result. An allocation failure returns
// out_of_memory, any other exception returns failure.
template <class Body>
int dfu_export_guard(int failure, int out_of_memory, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return out_of_memory;
    } catch (...) {
        return failure;
    }
}

// The same for an export without a result.
template <class Body>
void dfu_export_guard(Body&& body) noexcept {
    try {
        body();
    } catch (...) {}
}
