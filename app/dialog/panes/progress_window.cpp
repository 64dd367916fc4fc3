/*
 * Posts one window message to the window the instance layer finds by the stored handle.
 */
#include "panes/progress_window.h"

#include "instance/instance.h"

namespace tarnwick {

bool ProgressWindowPoster::Post(uint32_t message, uint32_t wParam, int32_t lParam) const {
    if (window_ == 0) return false;
    zelm::instance::WindowMessage m;
    m.message = message;
    m.wparam = wParam;
    // The bits of lParam are kept, so -1 arrives as 0xFFFFFFFF.
    m.lparam = static_cast<uint32_t>(lParam);
    return zelm::instance::post_message(zelm::instance::handle_window_name(window_), m);
}

}  // namespace tarnwick
