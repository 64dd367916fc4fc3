/* Lists the DFU-capable USB devices, run-time cameras included, through the
 * update library's public interface. */
#include <stdio.h>
#include <string.h>

#include "zelm_dfu.h"

int main(void) {
    static DFU_DeviceList list;
    memset(&list, 0, sizeof list);
    list.options = 1; /* also list devices whose DFU interface is in run-time mode */

    int result = DFU_GetList(&list);
    if (result != 0) {
        fprintf(stderr, "DFU_GetList failed: %d\n", result);
        return 1;
    }
    printf("%u DFU device(s)\n", (unsigned)list.count);
    for (unsigned i = 0; i < list.count; ++i) {
        printf("%04x:%04x rel %04x  bus %u port %u  path %-12s  name \"%s\"  serial \"%s\"\n",
               list.vendor_id[i], list.product_id[i], list.device_release[i], list.bus_number[i],
               list.port_number[i], list.port_path[i], list.interface_name[i], list.serial_number[i]);
    }
    return 0;
}
