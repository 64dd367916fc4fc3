/*
 * zelm_dfu.h - public interface of the ZELM camera update library.
 *
 * Plain C functions with int results (0 = success) and caller-allocated,
 * packed records. Every DFU_* export takes a DFU_Handle first; the caller
 * clears the whole record before its first DFU_Initialize.
 */
#ifndef ZELM_DFU_H
#define ZELM_DFU_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ZELM_DFU_BUILDING)
#define ZELM_DFU_API __attribute__((visibility("default")))
#else
#define ZELM_DFU_API
#endif

/* Result codes shared by the library and the tool. Negative values are
 * libusb error codes. */
enum DFU_ResultCode {
    DFU_OK = 0,
    DFU_ERR_ARGUMENT = 1,        /* a required argument is NULL or no context exists */
    DFU_ERR_FILE = 3,            /* firmware file missing, unusable or not for this device */
    DFU_ERR_PREPARE = 4,         /* the device could not be prepared */
    DFU_ERR_PARAMETER_BLOCK = 5, /* camera parameter block malformed, or unknown chip family */
    DFU_ERR_NO_DEVICE = 6,       /* no matching device */
    DFU_ERR_FILE_UNUSABLE = 65,  /* firmware file unusable */
    DFU_ERR_FILE_OPEN = 66,      /* firmware file cannot be opened */
    DFU_ERR_OUTPUT_FILE = 73,    /* the output file of an upload cannot be created */
    DFU_ERR_USB = 74             /* USB transfer or reset error */
};

#define DFU_EXTENSION_DEFAULT_RESULT 0x80004002u
#define CFU_E_INVALIDARG 0x80070057u
#define CFU_E_UNEXPECTED 0x8000FFFFu
#define CFU_ERROR_NOT_FOUND 1168

typedef struct DFU_Context DFU_Context;

/* Receives each log line, prefixed and ending in "\r\n". */
typedef void (*DFU_LogCallback)(const char *line);
/* Receives the handle's user word, the operation ("Upload", "Download" or
 * "Erase   "), the bytes done and the total. */
typedef void (*DFU_ProgressCallback)(uint32_t user_word, const char *operation,
                                     int64_t done, int64_t total);
/* Receives the device messages of the message-polling thread. */
typedef void (*DFU_MessageCallback)(const char *line);

#pragma pack(push, 1)

typedef struct DFU_Handle {
    int32_t detach_wait;          /* seconds to wait after DFU_DETACH; negative = 3 */
    DFU_Context *context;         /* NULL = no context */
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t device_release;      /* bcdDevice */
    char *strings[3];             /* string descriptors 1, 2, 3 (256-byte buffers) */
    char *interface_strings[5];   /* location, instance key, friendly name,
                                     instance id, grandparent's instance id; or NULL */
    int32_t last_error;
    char last_error_text[1024];
    uint32_t reset_after_operation;
    DFU_LogCallback log_callback;
    DFU_ProgressCallback progress_callback;
    DFU_MessageCallback message_callback;
    uint32_t user_word;
    uint32_t options;             /* bit 0: accept run-time devices; bits 0+1: skip id matching */
} DFU_Handle;

#define DFU_MAX_DEVICES 100

typedef struct DFU_DeviceList {
    uint32_t count;
    uint16_t vendor_id[DFU_MAX_DEVICES];
    uint16_t product_id[DFU_MAX_DEVICES];
    uint16_t device_release[DFU_MAX_DEVICES];
    uint8_t bus_number[DFU_MAX_DEVICES];
    uint8_t port_number[DFU_MAX_DEVICES];
    char port_path[DFU_MAX_DEVICES][30];
    char interface_name[DFU_MAX_DEVICES][100];
    char serial_number[DFU_MAX_DEVICES][100];
    uint8_t options;              /* input, bit 0: also list run-time devices */
} DFU_DeviceList;

typedef struct DFU_FirmwareInfo {
    uint32_t crc;
    uint16_t bcd_dfu;
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t device_release;
    uint16_t version;
    uint32_t code_size;
} DFU_FirmwareInfo;

typedef struct DFU_FirmwareInfo2 {
    uint32_t crc;
    uint16_t bcd_dfu;
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t device_release;
    uint32_t version;             /* up to 24 bits */
    uint32_t code_size;
} DFU_FirmwareInfo2;

/* CFU side */
typedef void (*CfuProgressCallback)(int percent);

typedef struct CFU_Handle {
    uint8_t reserved[1056];
    CfuProgressCallback progress_callback;
} CFU_Handle;

#define CFU_MAX_DEVICES 100

typedef struct CFU_DeviceList {
    int32_t count;
    uint16_t vendor_id[CFU_MAX_DEVICES];
    uint16_t product_id[CFU_MAX_DEVICES];
    wchar_t path[CFU_MAX_DEVICES][256];
} CFU_DeviceList;

#pragma pack(pop)

/* Frame */
ZELM_DFU_API int DFU_GetVersion(void);
ZELM_DFU_API int DFU_Initialize(DFU_Handle *handle, int vendor_id, int product_id,
                                int release, const char *path_filter);
ZELM_DFU_API int DFU_GetList(DFU_DeviceList *list);
ZELM_DFU_API int DFU_Finalize(DFU_Handle *handle);

/* Operations */
ZELM_DFU_API int DFU_Download(DFU_Handle *handle, const wchar_t *firmware_path);
ZELM_DFU_API int DFU_Download_Buf(DFU_Handle *handle, const void *image, uint32_t size);
ZELM_DFU_API int DFU_Upload(DFU_Handle *handle, const char *output_path, int32_t size);
ZELM_DFU_API int DFU_Detach(DFU_Handle *handle);
ZELM_DFU_API int DFU_Update_Strings(DFU_Handle *handle, const char *manufacturer,
                                    const char *serial);
ZELM_DFU_API int DFU_Update_Calibration_Data(DFU_Handle *handle, const void *data,
                                             uint32_t size);
ZELM_DFU_API int DFU_Load_Firmware_Info(DFU_Handle *handle, const char *path,
                                        DFU_FirmwareInfo *info);
ZELM_DFU_API int DFU_Load_Firmware_Info2(DFU_Handle *handle, const char *path,
                                         DFU_FirmwareInfo2 *info);
ZELM_DFU_API int DFU_Get_FW_Status(DFU_Handle *handle, uint8_t *status);
ZELM_DFU_API int DFU_Set_FW_Status(DFU_Handle *handle, uint8_t status);
ZELM_DFU_API int DFU_Extension(DFU_Handle *handle, const char *command, void *mode, ...);

/* CFU */
ZELM_DFU_API int CFU_Initialize(CFU_Handle *handle, uint16_t vendor_id, uint16_t product_id);
ZELM_DFU_API int CFU_GetList(CFU_DeviceList *list);
ZELM_DFU_API int CFU_Load_Firmware_Info(CFU_Handle *handle, const wchar_t *path,
                                        uint32_t reserved);
ZELM_DFU_API int CFU_Download(CFU_Handle *handle, const wchar_t *offer_path,
                              const wchar_t *payload_path, uint32_t force_ignore_version,
                              uint32_t force_reset);
ZELM_DFU_API void CFU_Finalize(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELM_DFU_H */
