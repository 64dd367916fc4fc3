/*
 * Returns a DFU_Context to its starting values. Containers and optional members are emptied, ids,
 * device numbers and interface numbers are set to -1, and bus numbers, flags, callbacks and
 * counters are cleared.
 */
#include "core/context.h"

void DfuContextReset(DFU_Context& ctx) {
    ctx.interfaces.clear();
    ctx.usb.reset();
    ctx.file = DfuFile{};

    ctx.vendor = ctx.product = -1;
    ctx.runtime_vendor = ctx.runtime_product = -1;
    ctx.bcdDevice = -1;
    ctx.config = ctx.iface = ctx.altsetting = ctx.devnum = -1;

    ctx.path.reset();
    ctx.alt_name.reset();
    ctx.serial_name.reset();
    ctx.dfu_serial_name.reset();

    ctx.bus = ctx.port = ctx.companion = 0;
    ctx.any_mode = 0;

    ctx.log_callback = nullptr;
    ctx.progress_callback = nullptr;
    ctx.message_callback = nullptr;
    ctx.user_word = 0;

    ctx.transfer_size = 0;
    // The one counter that starts at 1 rather than 0.
    ctx.work_word = 1;
    ctx.status = DfuStatus{};

    ctx.dfuse_mode = false;
    ctx.dfuse_options.reset();
    ctx.expected_size = 0;
    ctx.upload_to_buffer = 0;

    ctx.sym_list.reset();
    ctx.sym_count = 0;
    ctx.ext_polling = false;

    ctx.detach_only = false;
    ctx.runtime_ids = {};
}
