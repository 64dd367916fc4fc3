/* Lists the DFU-capable cameras and downloads a firmware file into the one
 * camera attached, or into the one on the given port path, with a progress
 * bar on the terminal. With more than one camera and no --port it refuses,
 * since the library would take any one of them: it lists each camera's port
 * path and serial number to choose from. Uses the update library's public
 * interface only.
 *
 *   download [--detach-wait SECONDS] [--port PATH] [--verbose] FIRMWARE
 *
 * Exits with the library's result code (255 when it does not fit), 2 for a
 * wrong command line or several cameras without --port. */
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wchar.h>

#include "zelm_dfu.h"

#define BAR_WIDTH 40

static int g_terminal;
static int g_last_percent = -1;

/* On a terminal the bar is redrawn in place at each whole percent; into a
 * file or pipe one line is written every 10 percent. */
static void draw_progress(uint32_t user_word, const char* operation, int64_t done, int64_t total) {
    (void)user_word;
    if (total <= 0) return;
    if (done > total) done = total;
    int percent = (int)(done * 100 / total);
    int step = g_terminal ? 1 : 10;
    if (percent / step == g_last_percent / step && percent != 100) return;
    if (percent == g_last_percent) return;
    g_last_percent = percent;

    int filled = percent * BAR_WIDTH / 100;
    char bar[BAR_WIDTH + 1];
    for (int i = 0; i < BAR_WIDTH; ++i) bar[i] = i < filled ? '#' : '.';
    bar[BAR_WIDTH] = '\0';
    printf("%s%-8s [%s] %3d%%  %lld/%lld bytes%s", g_terminal ? "\r" : "", operation, bar, percent,
           (long long)done, (long long)total, g_terminal ? "" : "\n");
    fflush(stdout);
}

static void print_log(const char* line) { fputs(line, stderr); }

static int list_cameras(void) {
    static DFU_DeviceList list;
    memset(&list, 0, sizeof list);
    list.options = 1; /* run-time cameras too */
    int r = DFU_GetList(&list);
    if (r != 0) {
        fprintf(stderr, "DFU_GetList failed: %d\n", r);
        return -1;
    }
    printf("%u camera(s)\n", (unsigned)list.count);
    for (unsigned i = 0; i < list.count; ++i) {
        printf("  %04x:%04x release %04x  port %-10s  serial %s\n", list.vendor_id[i], list.product_id[i],
               list.device_release[i], list.port_path[i], list.serial_number[i]);
    }
    return (int)list.count;
}

static void usage(void) {
    fprintf(stderr, "usage: download [--detach-wait SECONDS] [--port PATH] [--verbose] FIRMWARE\n");
}

int main(int argc, char** argv) {
    setlocale(LC_ALL, "");
    g_terminal = isatty(STDOUT_FILENO);
    int detach_wait = -1; /* the library's default */
    const char* port = NULL;
    const char* firmware = NULL;
    int verbose = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--detach-wait") == 0 && i + 1 < argc) {
            detach_wait = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--port") == 0 && i + 1 < argc) {
            port = argv[++i];
        } else if (strcmp(argv[i], "--verbose") == 0) {
            verbose = 1;
        } else if (argv[i][0] == '-' || firmware) {
            usage();
            return 2;
        } else {
            firmware = argv[i];
        }
    }
    if (!firmware) {
        usage();
        return 2;
    }

    size_t n = mbstowcs(NULL, firmware, 0);
    if (n == (size_t)-1) {
        fprintf(stderr, "%s: not a valid path in this locale\n", firmware);
        return 2;
    }
    wchar_t* wide = calloc(n + 1, sizeof *wide);
    if (!wide) return 2;
    mbstowcs(wide, firmware, n + 1);

    printf("Before:\n");
    int cameras = list_cameras();
    if (cameras <= 0) {
        free(wide);
        return DFU_ERR_NO_DEVICE;
    }
    if (cameras > 1 && !port) {
        fprintf(stderr,
                "%d cameras are attached: choose one with --port PATH (its port path in the list "
                "above; the serial number tells them apart).\n",
                cameras);
        free(wide);
        return 2;
    }

    DFU_Handle handle;
    memset(&handle, 0, sizeof handle);
    handle.log_callback = verbose ? print_log : NULL;
    int result = DFU_Initialize(&handle, 0, 0, 0, port);
    if (result != 0) {
        fprintf(stderr, "DFU_Initialize failed: %d\n", result);
    } else {
        printf("Downloading %s into %04x:%04x (%s)\n", firmware, handle.vendor_id, handle.product_id,
               handle.strings[1] ? handle.strings[1] : "");
        handle.detach_wait = detach_wait;
        handle.progress_callback = draw_progress;
        result = DFU_Download(&handle, wide);
        printf("%s%s (result %d)\n", g_terminal ? "\n" : "",
               result == 0 ? "Download finished" : "Download failed", result);
    }
    DFU_Finalize(&handle);
    free(wide);

    if (result == 0) {
        printf("After:\n");
        list_cameras();
    }
    return result >= 0 && result <= 255 ? result : 255;
}
