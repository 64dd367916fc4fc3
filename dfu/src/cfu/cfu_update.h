// The CFU update: one offer, then the payload as content reports, each
// confirmed by the device.
#pragma once

#include <cstdint>

#include "zelm_dfu.h"

// The offer that RunCfuUpdate sends when no offer file is given.
extern const uint8_t kCfuBuiltInOffer[16];

// Runs UpdateWithOfferFile (offer path given) or UpdateWithOffer with the
// built-in offer on the device at `device_path`; only bit 0 of each flag
// counts. 0 on success, 0x80004005 on failure.
uint32_t RunCfuUpdate(const wchar_t* device_path, const wchar_t* offer_path, const wchar_t* payload_path,
                      uint8_t force_ignore_version, uint8_t force_reset, CfuProgressCallback progress);

// The update procedure with the offer from a file (up to 16 bytes, the rest
// 0) or from memory. 1 on success, 0 on failure. The reader thread is
// joined and every file and device closed before they return.
int UpdateWithOfferFile(const wchar_t* offer_path, const wchar_t* payload_path, const wchar_t* device_path,
                        uint8_t force_ignore_version, uint8_t force_reset, CfuProgressCallback progress);
int UpdateWithOffer(const uint8_t* offer, const wchar_t* payload_path, const wchar_t* device_path,
                    uint8_t force_ignore_version, uint8_t force_reset, CfuProgressCallback progress);

// Upper bound of the wait for one content response.
inline constexpr uint32_t kCfuContentResponseTimeoutMs = 30000;
