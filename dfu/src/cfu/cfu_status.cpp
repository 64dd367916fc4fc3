/*
 * Maps the numeric codes carried in CFU offer and content responses to their protocol names for
 * log messages. Each function is a switch that returns a string literal, with a fallback text for
 * any value not listed.
 */
#include "cfu/cfu_status.h"

// Values 0 to 4 and 255 are named; e.g. 5 falls through to the unknown text.
const char* OfferStatusToString(uint8_t status) {
    switch (status) {
        case 0:
            return "FIRMWARE_UPDATE_OFFER_SKIP";
        case 1:
            return "FIRMWARE_UPDATE_OFFER_ACCEPT";
        case 2:
            return "FIRMWARE_UPDATE_OFFER_REJECT";
        case 3:
            return "FIRMWARE_UPDATE_OFFER_BUSY";
        case 4:
            return "FIRMWARE_UPDATE_OFFER_COMMAND_READY";
        case 255:
            return "FIRMWARE_UPDATE_CMD_NOT_SUPPORTED";
        default:
            return "UNKNOWN_FIRMWARE_UPDATE_OFFER_STATUS";
    }
}

// Reasons 0 to 8 are named. PrintRefusal prints this only for an offer whose status is not
// accepted.
const char* RejectReasonToString(uint8_t reason) {
    switch (reason) {
        case 0:
            return "FIRMWARE_OFFER_REJECT_OLD_FW";
        case 1:
            return "FIRMWARE_OFFER_REJECT_INV_MCU";
        case 2:
            return "FIRMWARE_UPDATE_OFFER_SWAP_PENDING";
        case 3:
            return "FIRMWARE_OFFER_REJECT_MISMATCH";
        case 4:
            return "FIRMWARE_OFFER_REJECT_BANK";
        case 5:
            return "FIRMWARE_OFFER_REJECT_PLATFORM";
        case 6:
            return "FIRMWARE_OFFER_REJECT_MILESTONE";
        case 7:
            return "FIRMWARE_OFFER_REJECT_INV_PCOL_REV";
        case 8:
            return "FIRMWARE_OFFER_REJECT_VARIANT";
        default:
            return "UNKNOWN_REJECT_REASON";
    }
}

// Status 0 is the only success; WaitForContentResponse fails the update on any other value and
// logs it with this text.
const char* ContentResponseToString(uint8_t status) {
    switch (status) {
        case 0:
            return "FIRMWARE_UPDATE_SUCCESS";
        case 1:
            return "FIRMWARE_UPDATE_ERROR_PREPARE";
        case 2:
            return "FIRMWARE_UPDATE_ERROR_WRITE";
        case 3:
            return "FIRMWARE_UPDATE_ERROR_COMPLETE";
        case 4:
            return "FIRMWARE_UPDATE_ERROR_VERIFY";
        case 5:
            return "FIRMWARE_UPDATE_ERROR_CRC";
        case 6:
            return "FIRMWARE_UPDATE_ERROR_SIGNATURE";
        case 7:
            return "FIRMWARE_UPDATE_ERROR_VERSION";
        case 8:
            return "FIRMWARE_UPDATE_SWAP_PENDING";
        case 9:
            return "FIRMWARE_UPDATE_ERROR_INVALID_ADDR";
        case 10:
            return "FIRMWARE_UPDATE_ERROR_NO_OFFER";
        case 11:
            return "FIRMWARE_UPDATE_ERROR_INVALID";
        default:
            return "UNKNOWN_CONTENT_RESPONSE";
    }
}
