/*
 * Maps vendor, product and release to a set of QUIRK_ flags through fixed ID checks. Several
 * matches OR together, and a device matching none gets 0.
 */
#include "usb/quirks.h"

uint16_t get_quirks(uint16_t vendor, uint16_t product, uint16_t bcdDevice) {
    uint16_t quirks = 0;
    // The product range is inclusive at both ends.
    if ((vendor == 0x1D50 || vendor == 0x1457) && product >= 0x5117 && product <= 0x5126)
        quirks |= QUIRK_POLLTIMEOUT;
    if (vendor == 0x16C0 && (product == 0x0762 || product == 0x076B || product == 0x076C))
        quirks |= QUIRK_POLLTIMEOUT;
    if (vendor == 0x1EAF && product == 0x0003 && bcdDevice == 0x0200) quirks |= QUIRK_FORCE_DFU11;
    if (vendor == 0x0908 && (product == 0x02C4 || product == 0x02C5) && bcdDevice == 0x0000)
        quirks |= QUIRK_POLLTIMEOUT;
    if (vendor == 0x0763 && product == 0x2806) quirks |= QUIRK_POLLTIMEOUT;
    if (vendor == 0x28E9 && product == 0x0189)
        quirks |= QUIRK_UTF8_SERIAL | QUIRK_DFUSE_LAYOUT | QUIRK_DFUSE_LEAVE;
    return quirks;
}
