// Texts of the CFU protocol's offer status, reject reason and content
// response status values.
#pragma once

#include <cstdint>

const char* OfferStatusToString(uint8_t status);
const char* RejectReasonToString(uint8_t reason);
const char* ContentResponseToString(uint8_t status);
