/* Writes a firmware file for the simulated camera: an image that begins with
 * "SIMF" and the new release (little-endian; the simulated camera takes its
 * release from it), pattern bytes, and a DFU suffix that names the release as
 * its bcdDevice, with the CRC that the library's "calc_crc" extension command
 * computes. Without VID and PID the ids are those of the first camera listed.
 *
 *   make_firmware OUTPUT RELEASE SIZE [VID PID]
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "zelm_dfu.h"

static void put16(unsigned char* p, unsigned v) {
    p[0] = (unsigned char)v;
    p[1] = (unsigned char)(v >> 8);
}

static int first_camera(unsigned* vid, unsigned* pid) {
    static DFU_DeviceList list;
    memset(&list, 0, sizeof list);
    list.options = 1;
    if (DFU_GetList(&list) != 0 || list.count == 0) return 0;
    *vid = list.vendor_id[0];
    *pid = list.product_id[0];
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6) {
        fprintf(stderr, "usage: make_firmware OUTPUT RELEASE SIZE [VID PID]\n");
        return 2;
    }
    unsigned release = (unsigned)strtoul(argv[2], NULL, 0);
    unsigned long size = strtoul(argv[3], NULL, 0);
    unsigned vid, pid;
    if (argc == 6) {
        vid = (unsigned)strtoul(argv[4], NULL, 0);
        pid = (unsigned)strtoul(argv[5], NULL, 0);
    } else if (!first_camera(&vid, &pid)) {
        fprintf(stderr, "make_firmware: no camera to take the ids from\n");
        return 1;
    }
    if (size < 6 || size > 0x1000000) {
        fprintf(stderr, "make_firmware: SIZE must lie in 6..16777216\n");
        return 2;
    }

    unsigned char* file = malloc(size + 16);
    if (!file) return 1;
    memcpy(file, "SIMF", 4);
    put16(file + 4, release);
    for (unsigned long i = 6; i < size; ++i) file[i] = (unsigned char)(i * 7 + 3);
    unsigned char* suffix = file + size;
    put16(suffix + 0, release); /* bcdDevice of the file: its release */
    put16(suffix + 2, pid);
    put16(suffix + 4, vid);
    put16(suffix + 6, 0x0100); /* bcdDFU */
    memcpy(suffix + 8, "UFD", 3);
    suffix[11] = 16;

    DFU_Handle none;
    memset(&none, 0, sizeof none);
    int crc_result = -1;
    uint32_t crc = 0;
    DFU_Extension(&none, "calc_crc", (void*)1, &crc_result, file, (int)(size + 12), &crc);
    if (crc_result != 0) {
        fprintf(stderr, "make_firmware: calc_crc failed: %d\n", crc_result);
        free(file);
        return 1;
    }
    for (int i = 0; i < 4; ++i) suffix[12 + i] = (unsigned char)(crc >> (8 * i));

    FILE* out = fopen(argv[1], "wb");
    int ok = out && fwrite(file, 1, size + 16, out) == size + 16;
    if (out && fclose(out) != 0) ok = 0;
    free(file);
    if (!ok) {
        perror(argv[1]);
        return 1;
    }
    printf("%s: %lu bytes for %04x:%04x, release %04x\n", argv[1], size + 16, vid, pid, release);
    return 0;
}
