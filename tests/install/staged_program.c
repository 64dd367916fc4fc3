/* A program written from zelm_dfu.h alone and built against an installed
 * library with only `pkg-config --cflags --libs zelm_dfu`. Run with a
 * simulated camera attached: finds it, opens a context on it, and reads a
 * GPIO port through the camera access library, which the installed library
 * loads by name. Prints "N passed, N failed". */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <zelm_dfu.h>

static int g_passed, g_failed;

static void check(int ok, const char* what) {
    if (ok) {
        ++g_passed;
    } else {
        ++g_failed;
        printf("FAILED: %s\n", what);
    }
}

int main(void) {
    static DFU_DeviceList list;
    static DFU_Handle handle;
    int rc, result = -1;
    uint8_t port = 0xA5;

    check(DFU_GetVersion() == 0x26052001, "DFU_GetVersion");
    list.options = 1;
    rc = DFU_GetList(&list);
    check(rc == DFU_OK && list.count >= 1, "DFU_GetList finds the camera");

    handle.options = 1;
    rc = DFU_Initialize(&handle, 0, 0, 0, list.count >= 1 ? list.port_path[0] : NULL);
    check(rc == DFU_OK && handle.context != NULL, "DFU_Initialize");
    if (rc == DFU_OK) {
        rc = DFU_Extension(&handle, "get_gpio_status", &handle, &result, 0, &port);
        check(rc == DFU_EXTENSION_DEFAULT_RESULT && result == 0, "get_gpio_status runs");
        /* 0xA5 stays when the camera access library cannot be loaded. */
        check(port != 0xA5, "the camera access library was loaded and read the GPIO port");
    }
    DFU_Finalize(&handle);
    check(handle.context == NULL, "DFU_Finalize");

    printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed == 0 ? 0 : 1;
}
