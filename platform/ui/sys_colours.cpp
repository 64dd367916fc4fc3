/*
 * Returns a fixed 0x00BBGGRR constant for each SysColour; kWindow and kButtonHighlight are both
 * white.
 */
#include "ui/view.h"

namespace zelm::ui {

Colour sys_colour(SysColour which) {
    switch (which) {
        case SysColour::kHighlight:
            return 0xD77800;
        case SysColour::kButtonFace:
            return 0xF0F0F0;
        case SysColour::kWindowText:
            return 0x000000;
        case SysColour::kWindow:
            return 0xFFFFFF;
        case SysColour::kButtonShadow:
            return 0xA0A0A0;
        case SysColour::kButtonHighlight:
            return 0xFFFFFF;
    }
    // Reached only for a value outside the enumerators, such as a cast integer, which gets black.
    return 0;
}

}  // namespace zelm::ui
