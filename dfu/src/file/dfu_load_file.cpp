/*
 * Loads a firmware image into a DfuFile, either from a named regular file or from standard input.
 * dfu_load_file resets the record, reads through read_stdin or read_named_file, and clears the
 * image if the read fails. It then lets the user code attribute override the suffix mode and runs
 * dfu_check_suffix before parse_dfu_prefix, because the prefix test depends on the suffix_size
 * that the check fills in.
 */
#include <sys/types.h>
#include <unistd.h>

#include <exception>

#include "core/dfu_malloc.h"
#include "core/log.h"
#include "file/dfu_file.h"
#include "file/dfu_file_io.h"
#include "file/dfu_suffix.h"
#include "system/file_trust.h"

namespace {

constexpr const char* kFunction = "dfu_load_file";
constexpr size_t kStdinChunk = 65536;
constexpr size_t kUserCodeAttribute = 0x2128;  // big-endian u32

#define LOAD_LOG(...) DFU_LOG_AS(dfu_global_log_sink(), kFunction, __VA_ARGS__)

const char* const kTooLarge = "File too large for memory allocation on this platform";

// Standard input in 64 KiB chunks until its end, at most 16 MiB.
int read_stdin(DfuFile* file) {
    std::vector<uint8_t>& image = file->image;
    size_t total = 0;
    for (;;) {
        // The growing resize can throw. It is caught here so that running out of memory becomes
        // DFU_ERR_FILE_UNUSABLE.
        try {
            image.resize(total + kStdinChunk);
        } catch (const std::exception&) {
            LOAD_LOG("Could not allocate firmware buffer");
            return DFU_ERR_FILE_UNUSABLE;
        }
        bool failed = false;
        size_t n = dfu_read_all(STDIN_FILENO, image.data() + total, kStdinChunk, &failed);
        total += n;
        if (failed) {
            dfu_report_errno();
            return DFU_ERR_FILE_UNUSABLE;
        }
        // The limit is tested after each chunk. Input of exactly 16 MiB is accepted; one byte more
        // is refused.
        if (total > static_cast<size_t>(kDfuMaxFileSize)) {
            LOAD_LOG("%s", kTooLarge);
            return DFU_ERR_FILE_UNUSABLE;
        }
        // A short chunk marks the end of input. If input ends exactly on a chunk boundary, one
        // more round runs and reads 0 bytes.
        if (n < kStdinChunk) break;
    }
    // Drops the unused tail of the last chunk.
    image.resize(total);
    file->total_size = static_cast<int32_t>(total);
    return DFU_OK;
}

int read_named_file(DfuFile* file) {
    // Only a regular file is read; a FIFO or a device is not waited on.
    zelm::sys::UniqueFd fd = zelm::sys::open_regular(file->name);
    if (!fd.valid()) {
        dfu_report_errno();
        LOAD_LOG("Could not open file %s for reading", file->name.c_str());
        return DFU_ERR_FILE_OPEN;
    }
    // Seeking to the end gives the size. The descriptor must then be put back at the start before
    // reading.
    off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0) {
        dfu_report_errno();
        LOAD_LOG("File size is too big");
        return DFU_ERR_FILE_UNUSABLE;
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) {
        dfu_report_errno();
        LOAD_LOG("Could not seek to beginning");
        return DFU_ERR_FILE_UNUSABLE;
    }
    if (size > kDfuMaxFileSize) {
        LOAD_LOG("%s", kTooLarge);
        return DFU_ERR_FILE_UNUSABLE;
    }
    if (!dfu_alloc_bytes(file->image, static_cast<size_t>(size))) return DFU_ERR_FILE_UNUSABLE;
    bool failed = false;
    size_t got = dfu_read_all(fd.get(), file->image.data(), static_cast<size_t>(size), &failed);
    // A short read, from an error or a file that shrank meanwhile, discards the whole image.
    if (got < static_cast<size_t>(size)) {
        if (failed) dfu_report_errno();
        LOAD_LOG("Could only read %lld of %lld bytes from %s", static_cast<long long>(got),
                 static_cast<long long>(size), file->name.c_str());
        file->image.clear();
        return DFU_ERR_FILE_UNUSABLE;
    }
    file->total_size = static_cast<int32_t>(size);
    return DFU_OK;
}

// The user code attribute: 0 turns the suffix check off, 1 keeps the mode.
int apply_user_code_attribute(const DfuFile& file, int suffix_mode) {
    if (file.image.size() < kUserCodeAttribute + 4) return suffix_mode;
    const uint8_t* p = file.image.data() + kUserCodeAttribute;
    uint32_t value = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if (value == 0) return DFU_SUFFIX_NONE;
    // Values other than 0 and 1 are only logged, and the mode stays as it was.
    if (value != 1) LOAD_LOG("Unknown UserCodeAttribute 0x%X !!!", value);
    return suffix_mode;
}

}  // namespace

int dfu_load_file(DfuFile* file, int suffix_mode) {
    if (!file) return DFU_ERR_FILE_UNUSABLE;
    dfu_file_reset(file);
    int result;
    if (file->name == "-") {
        suffix_mode = DFU_SUFFIX_OPTIONAL;
        result = read_stdin(file);
    } else {
        result = read_named_file(file);
    }
    // Because of the reset, a failed read leaves the ids at 0xFFFF.
    if (result != DFU_OK) {
        file->image.clear();
        file->total_size = 0;
        return result;
    }
    suffix_mode = apply_user_code_attribute(*file, suffix_mode);
    result = dfu_check_suffix(file, suffix_mode, kFunction);
    // The prefix is parsed even when the suffix check failed, and the check's result is still the
    // one returned.
    parse_dfu_prefix(file);
    return result;
}
