/*
 * Allocation helpers that log each failure through the library-wide sink. dfu_malloc covers raw
 * blocks; dfu_alloc_bytes turns a resize that throws bad_alloc or length_error into false.
 */
#include "core/dfu_malloc.h"

#include <new>

#include "core/log.h"

namespace {
void report_failure(size_t size) {
    DFU_LOG_AS(dfu_global_log_sink(), "dfu_malloc", "Cannot allocate memory of size %d bytes",
               static_cast<int>(size));
}
}  // namespace

void* dfu_malloc(uint32_t size) {
    void* p = std::malloc(size);
    if (!p) report_failure(size);
    return p;
}

bool dfu_alloc_bytes(std::vector<uint8_t>& bytes, size_t size) {
    try {
        bytes.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        report_failure(size);
    } catch (const std::length_error&) {
        report_failure(size);
    }
    return false;
}
