/* The library loads with dlopen, answers through dlsym, and is gone again
 * after dlclose: nothing it exports or makes pins it in the process.
 *
 *   dfu_c_unload LIBRARY */
#include <dlfcn.h>
#include <stdio.h>

typedef int (*GetVersion)(void);

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: dfu_c_unload LIBRARY\n");
        return 2;
    }
    int passed = 0, failed = 0;
    for (int round = 0; round < 2; ++round) {
        void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            printf("FAILED: dlopen: %s\n", dlerror());
            printf("%d passed, %d failed\n", passed, failed + 1);
            return 1;
        }
        GetVersion get_version;
        *(void**)&get_version = dlsym(library, "DFU_GetVersion");
        if (get_version && get_version() == 0x26052001) {
            ++passed;
        } else {
            ++failed;
            printf("FAILED: DFU_GetVersion through dlsym\n");
        }
        if (dlclose(library) != 0) {
            ++failed;
            printf("FAILED: dlclose: %s\n", dlerror());
        }
        void* still = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
        if (still) {
            ++failed;
            printf("FAILED: still loaded after dlclose (round %d)\n", round + 1);
            dlclose(still);
        } else {
            ++passed;
        }
    }
    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
