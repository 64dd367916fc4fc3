/*
 * Sets the built-in defaults: the two option bits through atomic bit sets that leave their
 * neighbours alone, the other values through plain member stores.
 */
#include "config/settings.h"

#include "debug_logger.h"

namespace tarnwick {

void InitDefaultConfig(Settings& settings) {
    DBG_LOG("Init Default Config");
    settings.Set(option::ScanLoadedFW, true);
    settings.Set(option::ShowHash, true);
    settings.FlashSize = kDefaultFlashSize;
    settings.ClearAllCalibration_Data = true;
    settings.Delay = kDefaultDelay;
    settings.AutoScanInDelay = kDefaultScanInOutDelay;
    settings.AutoScanOutDelay = kDefaultScanInOutDelay;
    settings.ScanDelay = 0;
}

}  // namespace tarnwick
