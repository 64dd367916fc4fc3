/*
 * Drives a DfuSe download from start to end. dfuse_do_dnload parses the options and the memory
 * layout from the interface's alternate name, and runs a forced read unprotect or mass erase. It
 * then downloads either the whole payload at the option address or each element of a DfuSe file
 * for the current alternate setting. After that it returns the device to dfuIDLE unless a reset is
 * expected, and with the leave option it sets the address and sends an empty data block. One
 * DfuseOperation carries the options, the layout and the erase state through every step.
 */
#include <cstdio>
#include <string>

#include "core/log.h"
#include "core/results.h"
#include "dfuse/dfuse.h"
#include "dfuse/dfuse_file.h"
#include "usb/dfu_requests.h"
#include "usb/quirks.h"

namespace {

// Checks the size fields against each other and against the loaded bytes before any payload
// pointer is taken; the 64-bit sum keeps prefix plus suffix from overflowing. Example: total 100,
// prefix 16 and suffix 16 leave a 68-byte payload.
bool payload_fits(const DfuFile* file) {
    return file->prefix_size >= 0 && file->suffix_size >= 0 && file->total_size >= 0 &&
           static_cast<size_t>(file->total_size) <= file->image.size() &&
           int64_t(file->prefix_size) + file->suffix_size <= file->total_size;
}

}  // namespace

int dfuse_do_dfuse_dnload(DfuseOperation& op, DfuInterface* dif, int32_t xfer_size, const DfuFile* file) {
    DFU_LogCallback log = dfu_global_log_sink();
    constexpr const char* kName = "dfuse_do_dfuse_dnload";
    if (!dif || !file || !payload_fits(file)) return kDfuErrInvalid;
    const uint8_t* payload = dfu_payload(*file);
    const size_t size = static_cast<size_t>(dfu_payload_size(*file));

    // A file that is too small is only logged here; the parse below still runs and decides.
    if (size < kDfusePrefixSize + kDfuseTargetPrefixSize + kDfuseElementHeaderSize) {
        DFU_LOG_AS(log, kName, "File too small for a DfuSe file");
    }
    DfuseImage image;
    std::string error;
    if (dfuse_parse_file(payload, size, &image, &error) != 0) {
        DFU_LOG_AS(log, kName, "%s", error.c_str());
        return kDfuErrInvalid;
    }

    std::printf("file contains %i DFU images\n", static_cast<int>(image.targets.size()));
    std::printf(
        "Please note that the next version of this tool will automatically\n"
        "set alternate interfaces based on the DfuSe file images!\n");
    bool matched = false;
    bool first_element = true;
    int index = 0;
    for (const DfuseTarget& target : image.targets) {
        std::printf("parsing DFU image %i\n", ++index);
        if (target.named) {
            std::printf("Target name: %s\n", target.name.c_str());
        } else {
            std::printf("No target name\n");
        }
        std::printf("image for alternate setting %i, ", target.alternate);
        std::printf("(%i elements, ", static_cast<int>(target.elements.size()));
        std::printf("total size = %i)\n", static_cast<int>(target.size));
        // Targets for other alternate settings are listed, but their elements are not sent; at
        // least one target must match.
        const bool match = target.alternate == dif->altsetting;
        if (!match) {
            std::printf(
                "Warning: Image does not match current alternate setting.\n"
                "Please rerun with the correct -a option setting to download this image!\n");
        }
        matched = matched || match;

        int e = 0;
        for (const DfuseElement& element : target.elements) {
            std::printf("parsing element %i, ", ++e);
            std::printf("address = 0x%08x, ", element.address);
            std::printf("size = %i\n", static_cast<int>(element.size));
            // The first element of the whole file, even one in a target that does not match,
            // becomes the option address, which the leave step of dfuse_do_dnload later sends with
            // SET_ADDRESS.
            if (first_element) {
                op.options.address = element.address;
                op.options.address_given = true;
                first_element = false;
            }
            if (!match) continue;
            // A size above INT32_MAX cannot be passed on and fails the whole download; element
            // offsets count from the start of the payload.
            if (element.size > INT32_MAX) return kDfuErrInvalid;
            const int r = dfuse_dnload_element(op, dif, element.address, static_cast<int32_t>(element.size),
                                               payload + element.offset, xfer_size);
            // The first failing element stops the download with its result.
            if (r != 0) return r;
        }
    }
    if (image.leftover != 0) DFU_LOG_AS(log, kName, "%d bytes leftover", static_cast<int>(image.leftover));
    std::printf("Done parsing DfuSe file\n");
    if (!matched) {
        DFU_LOG_AS(log, kName, "No image for alternate setting %d in the DfuSe file", dif->altsetting);
        return kDfuErrInvalid;
    }
    return 0;
}

int dfuse_download_raw(DfuseOperation& op, DfuInterface* dif, int32_t xfer_size, const DfuFile* file) {
    if (!dif || !file || !payload_fits(file)) return kDfuErrInvalid;
    // payload_fits guarantees a size of zero or more; the target address comes from the options
    // text.
    const int32_t size = dfu_payload_size(*file);
    std::printf("Downloading element to address = 0x%08x, size = %i\n", op.options.address, size);
    const int r = dfuse_dnload_element(op, dif, op.options.address, size, dfu_payload(*file), xfer_size);
    if (r == 0) std::printf("File downloaded successfully\n");
    return r;
}

int dfuse_do_dnload(DFU_Context* ctx, DfuInterface* dif, int32_t xfer_size, const DfuFile* file,
                    const char* dfuse_options) {
    DFU_LogCallback log = dfu_global_log_sink();
    constexpr const char* kName = "dfuse_do_dnload";
    if (!dif || !dif->dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
    // The transfer size becomes each block's 16-bit wLength, so it must be 1 to 65535.
    if (xfer_size <= 0 || xfer_size > 0xFFFF) {
        DFU_LOG_AS(log, kName, "Invalid transfer size %d", xfer_size);
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    DfuseOperation op;
    op.ctx = ctx;
    // Without an options text the default DfuseOptions apply.
    if (dfuse_options && dfuse_parse_options(dfuse_options, &op.options) != 0) return kDfuErrInvalid;

    // The layout comes from the alternate setting's name, and an empty result means the name could
    // not be read as a layout. A device with QUIRK_DFUSE_LAYOUT gets its layout corrected
    // afterwards.
    op.layout = parse_memory_layout(dif->alt_name.c_str());
    if (op.layout.empty()) {
        DFU_LOG_AS(log, kName, "Failed to parse memory layout");
        return kDfuErrInvalid;
    }
    if (dif->quirks & QUIRK_DFUSE_LAYOUT) fixup_dfuse_layout(dif, &op.layout);

    // Read unprotect requires force and ends the operation right after the command: no file is
    // downloaded, and neither the return to idle nor the leave step follows.
    if (op.options.unprotect) {
        if (!op.options.force) {
            DFU_LOG_AS(
                log, kName,
                "The read unprotect command will erase the flash memoryand can only be used with force\n");
            return kDfuErrInvalid;
        }
        const int r = dfuse_special_command(op, dif, 0, READ_UNPROTECT);
        std::printf("Device disconnects, erases flash and resets now\n");
        return r < 0 ? r : 0;
    }
    // Mass erase also requires force, but after it succeeds the download continues.
    if (op.options.mass_erase) {
        if (!op.options.force) {
            DFU_LOG_AS(log, kName, "The mass erase command can only be used with force");
            return kDfuErrInvalid;
        }
        std::printf("Performing mass erase, this can take a moment\n");
        const int r = dfuse_special_command(op, dif, 0, MASS_ERASE);
        if (r < 0) return r;
    }

    // Without a file, only the commands run. With an option address, the payload is written raw
    // even if it is a DfuSe file; without one, the file is parsed as a DfuSe file even if its
    // suffix says otherwise. Both mismatches are only logged.
    int result = 0;
    if (!file) {
        std::printf("DfuSe command mode\n");
    } else if (op.options.address_given) {
        if (file->bcdDFU == DFUSE_VERSION) {
            DFU_LOG_AS(log, kName, "This is a DfuSe file, not meant for raw download");
        }
        result = dfuse_download_raw(op, dif, xfer_size, file);
    } else {
        if (file->bcdDFU != DFUSE_VERSION) {
            DFU_LOG_AS(log, kName, "Only DfuSe file version 1.1a is supported");
            DFU_LOG_AS(log, kName, "(for raw binary download, use the --dfuse-address option)");
        }
        result = dfuse_do_dfuse_dnload(op, dif, xfer_size, file);
    }
    // Past this point only SET_ADDRESS and a data block remain, and neither looks at the layout.
    op.layout.clear();

    // The abort runs even after a failed download; its error becomes the result only when the
    // download itself succeeded.
    if (!op.options.will_reset) {
        const int r = dfu_abort_to_idle(dif, log);
        if (r < 0 && result == 0) result = r;
    }
    // Leave runs only after success: first SET_ADDRESS to the option address, which may come from
    // the file's first element, then a zero-length data block, which dfuse_dnload_chunk accepts
    // when the device moves to dfuMANIFEST. An error in either step is returned in place of the
    // result.
    if (result == 0 && op.options.leave) {
        if (op.options.address_given) {
            const int r = dfuse_special_command(op, dif, op.options.address, SET_ADDRESS);
            if (r < 0) return r;
        }
        const int r = dfuse_dnload_chunk(dif, nullptr, 0);
        if (r < 0) return r;
    }
    return result;
}
