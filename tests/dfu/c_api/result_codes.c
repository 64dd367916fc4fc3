/* The header's result names, compared with the exports' int results in C99
 * under -Wall -Wextra -Werror -pedantic: each name compares without a
 * warning, keeps its value, and is what the export returns. Prints
 * "N passed, N failed". */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "zelm_dfu.h"

static int g_passed, g_failed;

static void check(int ok, const char* what) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        printf("FAILED: %s\n", what);
    }
}

#define CHECK(expr) check((expr) ? 1 : 0, #expr)

int main(void) {
    static DFU_Handle bare; /* cleared: no context */
    int dummy = 0;
    int rc;

    /* The values stay as they were. */
    CHECK((uint32_t)DFU_EXTENSION_DEFAULT_RESULT == 0x80004002u);
    CHECK((uint32_t)DFU_E_CAMERA_NOT_OPEN == 0x80070015u);
    CHECK((uint32_t)CFU_E_FAIL == 0x80004005u);
    CHECK((uint32_t)CFU_E_OUTOFMEMORY == 0x8007000Eu);
    CHECK((uint32_t)CFU_E_INVALIDARG == 0x80070057u);
    CHECK((uint32_t)CFU_E_UNEXPECTED == 0x8000FFFFu);
    CHECK(CFU_ERROR_NOT_FOUND == 1168);
    CHECK(DFU_OK == 0 && DFU_ERR_ARGUMENT == 1 && DFU_ERR_FILE == 3 && DFU_ERR_PREPARE == 4);
    CHECK(DFU_ERR_PARAMETER_BLOCK == 5 && DFU_ERR_NO_DEVICE == 6 && DFU_ERR_FILE_UNUSABLE == 65);
    CHECK(DFU_ERR_FILE_OPEN == 66 && DFU_ERR_OUTPUT_FILE == 73 && DFU_ERR_USB == 74);
    CHECK(DFU_ERR_NO_TEMP_PATH == -12);

    /* An int result compares with each name as it is. */
    rc = DFU_Extension(&bare, "no_such_command", &dummy);
    CHECK(rc == DFU_EXTENSION_DEFAULT_RESULT);
    rc = CFU_Load_Firmware_Info(NULL, NULL, 0);
    CHECK(rc == CFU_E_INVALIDARG);
    rc = CFU_GetList(NULL);
    CHECK(rc == CFU_E_UNEXPECTED);
    rc = CFU_Download(NULL, NULL, NULL, 0, 0);
    CHECK(rc == CFU_E_INVALIDARG);
    rc = DFU_Download(&bare, L"firmware.bin");
    CHECK(rc == DFU_ERR_ARGUMENT);
    rc = DFU_Finalize(NULL);
    CHECK(rc == DFU_OK);
    CHECK(rc != CFU_E_FAIL && rc != CFU_E_OUTOFMEMORY && rc != DFU_E_CAMERA_NOT_OPEN);

    /* switch on a result with every name as a case label */
    switch (rc) {
        case DFU_OK:
        case DFU_ERR_NO_TEMP_PATH:
        case DFU_EXTENSION_DEFAULT_RESULT:
        case CFU_E_FAIL:
        case CFU_E_OUTOFMEMORY:
        case CFU_E_INVALIDARG:
        case CFU_E_UNEXPECTED:
        case CFU_ERROR_NOT_FOUND:
        case DFU_E_CAMERA_NOT_OPEN:
            break;
        default:
            break;
    }

    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
