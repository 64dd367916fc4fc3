/*
 * zelm_dfu.h - public interface of the ZELM camera update library.
 *
 * The library finds cameras with a USB DFU interface, moves firmware images
 * to and from them (DFU 1.1, DfuSe and the camera's vendor requests), edits
 * the camera's parameter sector, and updates CFU devices over HID.
 *
 * Calls and results
 *   Plain C functions. Every DFU_* export but DFU_GetVersion and DFU_GetList
 *   takes a DFU_Handle first; DFU_Initialize opens a device context in it and
 *   DFU_Finalize ends it. The DFU_* exports return an int: DFU_OK (0) on
 *   success, one of the DFU_ERR_* codes below, or, where an export says so,
 *   a negative libusb error code (LIBUSB_ERROR_*). The CFU_* exports return
 *   0 or HRESULT-style codes (see "CFU side"). A required argument that is
 *   NULL is refused with DFU_ERR_ARGUMENT before anything else happens. No
 *   exception and no process exit leaves the library: a failure inside it
 *   (memory exhausted, say) becomes a result code.
 *
 * Records
 *   Every record is packed (no padding; pointers may stand at odd offsets)
 *   and allocated by the caller. DFU_Handle must be cleared (all zero)
 *   before its first DFU_Initialize, because DFU_Initialize first finalises
 *   whatever the record holds.
 *
 * Buffers
 *   The library reads the caller's arguments (paths, texts, images) only
 *   during the call, unless an entry says it keeps a pointer. The text
 *   buffers the library hangs in DFU_Handle belong to the library: read
 *   them, never free them, and do not use them after DFU_Finalize. Buffers
 *   the library hands out through DFU_Extension are the caller's to free()
 *   where the command says so.
 *
 * Threads
 *   One handle serves one thread at a time; different handles may be used
 *   on different threads at once. A few settings are process-wide and
 *   shared by every handle: the library-wide log sink (see
 *   DFU_Load_Firmware_Info), the vendor capability word that the last
 *   DFU_Initialize read from its camera, the white list and the camera
 *   access library path (DFU_Extension), the message polling thread, and
 *   the camera access library that downloads, erases and some extension
 *   commands load. Calls through the camera access library hold it, and
 *   unloading it (DFU_Finalize, DFU_Initialize, the end of a download or
 *   erase on any handle) waits for them; a call after another handle
 *   unloaded it fails with an error code.
 *
 * Callbacks
 *   The log and progress callbacks run on the thread that called the
 *   export, while the export runs (the library-wide log sink excepted: see
 *   DFU_LogCallback). The message callback, and the log
 *   callback for the polling thread's own lines, run on the library's
 *   message polling thread (see "start_polling_msg_fifo" in DFU_Extension).
 *   A callback receives texts that are valid only during the call; copy
 *   what you keep. A callback must return promptly and must not call a
 *   DFU_* export with the handle it serves: while an export works on a
 *   handle's context, another call with that handle (DFU_Finalize and
 *   DFU_Initialize included) is refused with DFU_ERR_ARGUMENT and changes
 *   nothing. A callback running on the
 *   polling thread must never wait for a thread that may at that moment be
 *   inside a DFU_* call (for example: it must not wait for the UI thread
 *   while that thread calls DFU_Finalize): DFU_Finalize, DFU_Initialize and
 *   every operation that closes or resets the polled device stop the
 *   polling thread and wait for it to end, so both would wait forever. Hand
 *   the text to the other thread without waiting (a queue, a posted
 *   message) instead.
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

/* Result codes of the DFU_* exports, shared with the update tool. Negative
 * values are libusb error codes (LIBUSB_ERROR_*). Every name here is an int
 * constant: compare it with a function's int result as it is. */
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
    DFU_ERR_USB = 74,            /* USB transfer or reset error */
    DFU_ERR_NO_TEMP_PATH = -12   /* DFU_Extension's symbol commands: no temporary path */
};

/* HRESULT-style codes of DFU_Extension and the CFU_* exports, as the int
 * that the functions return (the same 32 bits as the hexadecimal value:
 * DFU_EXTENSION_DEFAULT_RESULT is 0x80004002, negative as an int). */
enum DFU_HResultCode {
    /* DFU_Extension's result when the command sets none of its own, the
     * command is unknown, or the device it needs cannot be found or opened. */
    DFU_EXTENSION_DEFAULT_RESULT = (int)0x80004002u,
    /* A call through the camera access library after another handle
     * unloaded it (DFU_Extension "get_sensor_type"). */
    DFU_E_CAMERA_NOT_OPEN = (int)0x80070015u,
    /* CFU: the update failed (0x80004005). */
    CFU_E_FAIL = (int)0x80004005u,
    /* CFU: memory exhausted (0x8007000E). */
    CFU_E_OUTOFMEMORY = (int)0x8007000Eu,
    /* CFU: an argument is NULL (CFU_Download, CFU_Load_Firmware_Info)
     * (0x80070057). */
    CFU_E_INVALIDARG = (int)0x80070057u,
    /* CFU: CFU_GetList's record pointer is NULL (0x8000FFFF). */
    CFU_E_UNEXPECTED = (int)0x8000FFFFu,
    /* CFU: no CFU device is known. */
    CFU_ERROR_NOT_FOUND = 1168
};

/* The library's private per-handle state; callers only test the pointer. */
typedef struct DFU_Context DFU_Context;

/* Receives one log line: a prefix ("[%05d] " of the source line, or
 * "[function:%05d] " while the file named by $ZELM_DFU_DBG_PATH, default
 * /tmp/zelm_dfu_dbg, exists) and the text, ending in "\r\n" unless the line
 * is 1022 characters or longer (longer texts are cut at 1023). The text is
 * valid only during the call. Runs on the thread of the export that logs,
 * on the polling thread for that thread's own lines, and, as the
 * library-wide sink (see DFU_Load_Firmware_Info), on any thread that loads
 * a file or transfers. */
typedef void (*DFU_LogCallback)(const char* line);
/* Receives the handle's user word, the operation ("Upload", "Download" or
 * "Erase   ", "Erase" with three blanks), the bytes done and the total, once
 * per block of a transfer and at its start and end. Runs on the thread of
 * the export that transfers. */
typedef void (*DFU_ProgressCallback)(uint32_t user_word, const char* operation, int64_t done, int64_t total);
/* Receives each non-empty message that the camera's message FIFO delivers,
 * formatted like a log line (line number 0), and the line that reports a
 * failed FIFO read. Runs on the message polling thread only: see "Callbacks"
 * above for what it must not wait for. */
typedef void (*DFU_MessageCallback)(const char* line);

#pragma pack(push, 1)

/* The caller's handle of one device context. Allocated by the caller and
 * cleared before its first DFU_Initialize; passed first to every DFU_*
 * export that works on a device. "in" fields are the caller's, "out" fields
 * the library's. */
typedef struct DFU_Handle {
    /* in: seconds to wait after DFU_DETACH of a run-time device before the
     * camera is looked for in DFU mode (then up to 10 more searches 500 ms
     * apart); negative = 3. */
    int32_t detach_wait;
    /* out: the context DFU_Initialize made; NULL = no context. Test it, never
     * write it (except clearing the record before the first
     * DFU_Initialize). */
    DFU_Context* context;
    /* out: idVendor, idProduct and bcdDevice of the device DFU_Initialize
     * found. */
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t device_release;
    /* out: USB string descriptors 1, 2 and 3 (manufacturer, product and
     * serial by convention) as NUL-terminated 8-bit text, characters outside
     * ASCII as '?'; empty when unreadable. Library-owned 256-byte buffers:
     * made by DFU_Initialize, freed by DFU_Finalize; NULL without them. */
    char* strings[3];
    /* out: the system's identity texts of the device, or NULL when the
     * lookup found none: location ("Port_#0002.Hub_#0003"), instance key,
     * friendly name (the product string), device instance id
     * ("USB\VID_xxxx&PID_xxxx\<instance>") and the instance id of the hub
     * above the device's hub. Library-owned 256-byte buffers, NUL-terminated
     * (longer texts are cut at 255 characters); freed by DFU_Finalize. */
    char* interface_strings[5];
    /* out: the libusb code (0 or negative) of the last USB step of the last
     * device preparation or flash read (DFU_Upload, the parameter-sector
     * updates, "dfu_internal_upload_buffer"), or of a failed device open in
     * DFU_Extension. */
    int32_t last_error;
    /* out: that code's name followed by "\r\n", e.g. "LIBUSB_ERROR_NO_DEVICE\r\n". */
    char last_error_text[1024];
    /* in/out: set to 1 by DFU_Initialize. While non-zero, a successful
     * download (DFU_Download, DFU_Download_Buf, the string and calibration
     * updates, an erase) ends with DFU_DETACH and a USB reset, so the camera
     * returns to run-time mode (a camera with vendor capabilities gets
     * DFU_DETACH only); 0 leaves it in DFU mode. */
    uint32_t reset_after_operation;
    /* in: the callbacks; each may be NULL. DFU_Initialize copies them (and
     * user_word) into the context. DFU_Download, DFU_Upload, DFU_Detach,
     * DFU_Load_Firmware_Info(2) (with a context), DFU_Get_FW_Status and
     * DFU_Set_FW_Status copy the three callbacks again before they work, so
     * they may change between calls; DFU_Download_Buf, DFU_Update_Strings,
     * DFU_Update_Calibration_Data and DFU_Extension use the copies of the
     * last call that made them. */
    DFU_LogCallback log_callback;
    DFU_ProgressCallback progress_callback;
    DFU_MessageCallback message_callback;
    /* in: passed unchanged as the progress callback's first argument; read
     * by DFU_Initialize only. */
    uint32_t user_word;
    /* in: bit 0 (read by DFU_Initialize): also accept run-time DFU
     * interfaces that neither name themselves "APP Mode" or "DFU Mode" nor
     * answer the camera's vendor request (those that do are always
     * accepted). Bits 0 and 1 both set (read by each download): skip the
     * check of the file's ids against the device's. */
    uint32_t options;
} DFU_Handle;

#define DFU_MAX_DEVICES 100

/* Output of DFU_GetList, one entry per DFU interface found. Allocated by the
 * caller (about 23 KiB: static or heap storage rather than the stack), who
 * sets options; the library writes the entries and then count. */
typedef struct DFU_DeviceList {
    uint32_t count;                           /* entries filled, at most DFU_MAX_DEVICES */
    uint16_t vendor_id[DFU_MAX_DEVICES];      /* idVendor */
    uint16_t product_id[DFU_MAX_DEVICES];     /* idProduct */
    uint16_t device_release[DFU_MAX_DEVICES]; /* bcdDevice */
    uint8_t bus_number[DFU_MAX_DEVICES];
    uint8_t port_number[DFU_MAX_DEVICES]; /* the port on the parent hub */
    /* "bus-port[.port...]", e.g. "1-4.2" (NUL-terminated; empty when the
     * system tells no ports): DFU_Initialize's path filter for this device. */
    char port_path[DFU_MAX_DEVICES][30];
    /* the DFU interface's alternate-setting name, "UNKNOWN" when it has
     * none; characters outside ASCII as '?' (NUL-terminated, cut at 99) */
    char interface_name[DFU_MAX_DEVICES][100];
    /* the serial number string, "UNKNOWN" when it has none (NUL-terminated,
     * cut at 99) */
    char serial_number[DFU_MAX_DEVICES][100];
    uint8_t options; /* in: bit 0, as DFU_Handle.options bit 0 */
} DFU_DeviceList;

/* Output of DFU_Load_Firmware_Info (and of DFU_Extension
 * "load_buffer_info"). The first five fields come from the file's DFU
 * suffix, the others from the image itself (by its chip family, byte 2);
 * both are 0 when the image carries none or is too short for them. */
typedef struct DFU_FirmwareInfo {
    uint32_t crc;            /* the suffix's dwCRC */
    uint16_t bcd_dfu;        /* the suffix's bcdDFU */
    uint16_t vendor_id;      /* the suffix's idVendor */
    uint16_t product_id;     /* the suffix's idProduct */
    uint16_t device_release; /* the suffix's bcdDevice */
    uint16_t version;        /* the firmware version, 16 bits */
    uint32_t code_size;      /* the code size in bytes */
} DFU_FirmwareInfo;

/* Output of DFU_Load_Firmware_Info2 (and of "load_buffer_info2"): as
 * DFU_FirmwareInfo with a wider version. */
typedef struct DFU_FirmwareInfo2 {
    uint32_t crc;
    uint16_t bcd_dfu;
    uint16_t vendor_id;
    uint16_t product_id;
    uint16_t device_release;
    /* the firmware version, up to 24 bits (a 16-bit version of the '9'
     * family stands in the top two of the three bytes) */
    uint32_t version;
    uint32_t code_size; /* the code size in bytes */
} DFU_FirmwareInfo2;

/* CFU side
 *
 * The CFU_* exports update a device that speaks the Component Firmware
 * Update protocol over HID: each CFU_Initialize lists the devices anew,
 * CFU_Download updates the first of that list. The list and the wanted ids are
 * process-wide (guarded: the exports may be called from several threads).
 * Results are 0 (success) or HRESULT-style codes; CFU_Load_Firmware_Info
 * answers with DFU_ERR_FILE for a bad payload. */

/* Receives the percentage done (0 to 100, the fraction cut off) after each
 * content packet the device confirmed. Runs on the thread that called
 * CFU_Download, while CFU_Download waits for it. */
typedef void (*CfuProgressCallback)(int percent);

/* The caller's record for CFU_Download; allocated by the caller. */
typedef struct CFU_Handle {
    uint8_t reserved[1056];                /* never read or written by the library */
    CfuProgressCallback progress_callback; /* in: may be NULL */
} CFU_Handle;

#define CFU_MAX_DEVICES 100

/* Output of CFU_GetList; allocated by the caller (about 100 KiB: not on
 * the stack). */
typedef struct CFU_DeviceList {
    int32_t count; /* entries filled, at most CFU_MAX_DEVICES */
    uint16_t vendor_id[CFU_MAX_DEVICES];
    uint16_t product_id[CFU_MAX_DEVICES];
    /* the device's HID node ("/dev/hidraw3"), NUL-terminated, cut at 255
     * characters */
    wchar_t path[CFU_MAX_DEVICES][256];
} CFU_DeviceList;

#pragma pack(pop)

/* ------------------------------------------------------------------------
 * Frame
 * ------------------------------------------------------------------------ */

/** The library's version, 0x26052001. Needs no context. */
ZELM_DFU_API int DFU_GetVersion(void);

/** Opens a device context in the handle on one camera.
 *
 * Finalises what the handle holds first (see DFU_Finalize), then looks for
 * a DFU interface that passes the filters, reads the device's ids and
 * strings into the handle (the device is closed again), reads its vendor
 * capabilities (process-wide), and sets reset_after_operation to 1. Copies
 * the callbacks, the user word and option bit 0 into the context.
 *
 * @param handle      cleared before its first use; required.
 * @param vendor_id   idVendor to accept, 0 = any.
 * @param product_id  idProduct to accept, 0 = any.
 * @param release     bcdDevice to accept, 0 = any.
 * @param path_filter NULL = any place; else the device's port path as
 *                    DFU_GetList reports it ("1-4.2"), or a device-interface
 *                    path ("\\?\usb#vid_xxxx&pid_xxxx#<instance>#{...}"). The
 *                    library keeps a copy. When several devices pass, one of
 *                    them is taken: pass a path to choose.
 * @returns DFU_OK; DFU_ERR_ARGUMENT handle NULL or memory exhausted (no
 *          context), or a call while an export works on the handle (from
 *          one of its callbacks: the context stays as it was);
 *          DFU_ERR_NO_DEVICE no device passes (no context);
 *          a negative libusb code when the USB context cannot be made (no
 *          context) or the device cannot be opened (the context stays and
 *          the three strings are empty).
 */
ZELM_DFU_API int DFU_Initialize(DFU_Handle* handle, int vendor_id, int product_id, int release,
                                const char* path_filter);

/** Lists the DFU interfaces attached now. Needs no handle; works in a
 * private context of its own.
 *
 * @param list the caller's record; its options byte is read (bit 0: also
 *             list run-time devices); count and the first count entries are
 *             written. At most DFU_MAX_DEVICES entries; further devices are
 *             left out.
 * @returns DFU_OK; DFU_ERR_ARGUMENT list NULL or memory exhausted; a
 *          negative libusb code when the USB context cannot be made (count 0).
 */
ZELM_DFU_API int DFU_GetList(DFU_DeviceList* list);

/** Ends the handle's context.
 *
 * Stops the message polling thread and waits for it, closes the device,
 * frees the context (its symbol list too), frees the handle's strings and
 * interface strings and sets them and context to NULL, and unloads the
 * camera access library (process-wide; calls through it on other threads
 * finish first). Safe on a handle without a context. Must not be called
 * from a callback of the same handle.
 *
 * @param handle may be NULL (nothing happens).
 * @returns DFU_OK; DFU_ERR_ARGUMENT (nothing ended) when called while an
 *          export works on the handle (from one of its callbacks).
 */
ZELM_DFU_API int DFU_Finalize(DFU_Handle* handle);

/* ------------------------------------------------------------------------
 * Operations
 *
 * Each operation needs a context from DFU_Initialize (DFU_ERR_ARGUMENT
 * without one) and finds its camera again by itself: the download and
 * upload exports and DFU_Detach close the device at their end, and the next
 * operation looks for it anew, in either mode, by the context's filters and
 * the place where it was found (up to 10 more searches 500 ms apart). A
 * camera in run-time mode is switched to DFU mode first: the preparation
 * sends DFU_DETACH (and a USB reset unless the device detaches itself),
 * waits detach_wait seconds and takes the device that comes back at the
 * same full port path, in DFU mode, with any ids. When none comes
 * back the preparation fails ("Lost device after RESET?" in the log): no
 * other camera is ever taken. The preparation stores its last libusb code
 * in last_error and last_error_text.
 * ------------------------------------------------------------------------ */

/** Downloads a firmware file into the camera, or erases its flash.
 *
 * The file must carry a valid DFU suffix (signature, CRC and length).
 * Unless bits 0 and 1 of options are both set, or the camera's flash says
 * it takes any file, the suffix's idVendor and idProduct must match the
 * device (0xFFFF matches any; pairs of the built-in table and of the white
 * list set with DFU_Extension "update_white_list" match too). A camera that
 * was found in DFU mode takes any file; the ids a match adopts from the file
 * last for this download only. Then the camera is prepared, the image is
 * written (DfuSe devices by their memory layout), and, while
 * reset_after_operation is set, DFU_DETACH and a USB reset send it back to
 * run-time mode.
 *
 * A path that begins with the magic erase text "eqc83acpguagyu" (the first
 * 13 characters compared) erases flash instead: the text from the 15th
 * character on is the size in megabits, decimal digits only, 1 to 128
 * (nothing there, or 0, means 4). Any other text there (a sign, blanks, a
 * separator, a name after the digits) or a size above 128 erases nothing
 * and gives DFU_ERR_FILE.
 * The erase needs the camera's chip family, from its ids or asked through
 * the camera access library. Uses the callbacks as DFU_Download copies
 * them.
 *
 * @param handle        with a context.
 * @param firmware_path the file's path (wide text; the file system sees it
 *                      as UTF-8), read during the call only.
 * @returns DFU_OK; DFU_ERR_ARGUMENT handle, path or context NULL, or memory
 *          exhausted; DFU_ERR_FILE the file does not exist, its ids do not
 *          match the device, or an erase size that is not a number of 1..128;
 *          DFU_ERR_FILE_OPEN the file cannot be opened; DFU_ERR_FILE_UNUSABLE
 *          it cannot be read, is above 16 MiB, or has no valid DFU suffix;
 *          DFU_ERR_PREPARE the camera cannot be found, opened, switched to
 *          DFU mode or brought to dfuIDLE (it stays busy too long, for
 *          example); DFU_ERR_PARAMETER_BLOCK (erase) the camera access
 *          library cannot be loaded, or the chip family cannot be told or
 *          has no erase image; DFU_ERR_USB a transfer failed, the device
 *          reported an error status, or the reset after the download
 *          failed.
 */
ZELM_DFU_API int DFU_Download(DFU_Handle* handle, const wchar_t* firmware_path);

/** Downloads a firmware image held in memory, as DFU_Download does a file.
 * Uses the callbacks copied by the last call that copied them.
 *
 * @param handle with a context.
 * @param image  size bytes ending in a valid DFU suffix; the library copies
 *               it, so the caller may free it when the call returns.
 * @param size   the image's length in bytes.
 * @returns DFU_OK; DFU_ERR_ARGUMENT handle, image or context NULL, or memory
 *          exhausted; DFU_ERR_FILE_UNUSABLE the image is empty, above 2 GiB,
 *          or has no valid DFU suffix; DFU_ERR_FILE its ids do not match
 *          the device; DFU_ERR_PREPARE; DFU_ERR_USB (as DFU_Download).
 */
ZELM_DFU_API int DFU_Download_Buf(DFU_Handle* handle, const void* image, uint32_t size);

/** Reads the camera's flash into a file, then sends the camera back to
 * run-time mode (DFU_DETACH and a USB reset, whatever
 * reset_after_operation says; a device that leaves the bus during the
 * reset counts as success).
 *
 * @param handle      with a context.
 * @param output_path the file to create or truncate (8-bit text, UTF-8). On
 *                    a transfer failure it keeps what arrived.
 * @param size        plain DFU devices: the bytes to read, at most 0x10000000
 *                    (larger values are cut); 0 or negative reads until the
 *                    device sends a short block. DfuSe devices ignore it and
 *                    read 16384 bytes from the device's current address.
 * @returns DFU_OK; DFU_ERR_ARGUMENT handle, path or context NULL, or memory
 *          exhausted; DFU_ERR_PREPARE the camera could not be prepared;
 *          DFU_ERR_OUTPUT_FILE the file cannot be created; DFU_ERR_USB a
 *          transfer failed, fewer than size bytes arrived, nothing arrived,
 *          the file could not be written, or the reset failed.
 *          last_error and last_error_text receive the transfer's (or the
 *          failed reset's) libusb code.
 */
ZELM_DFU_API int DFU_Upload(DFU_Handle* handle, const char* output_path, int32_t size);

/** Detaches the camera: a camera in run-time mode gets DFU_DETACH (and a
 * USB reset unless it detaches itself) and the call returns without waiting
 * for it to come back in DFU mode; a camera already in DFU mode is prepared
 * and gets DFU_DETACH, which sends it back to run-time mode.
 *
 * @param handle with a context.
 * @returns DFU_OK; DFU_ERR_ARGUMENT handle or context NULL, or memory
 *          exhausted; DFU_ERR_PREPARE the camera cannot be found, opened or
 *          prepared (the run-time DFU_DETACH failed, say); a negative libusb
 *          code when DFU_DETACH to a camera in DFU mode failed.
 */
ZELM_DFU_API int DFU_Detach(DFU_Handle* handle);

/** Rewrites the camera's manufacturer and serial strings in its parameter
 * sector: uploads the sector, edits its string area and downloads it.
 * Uses the callbacks copied by the last call that copied them.
 *
 * @param handle       with a context.
 * @param manufacturer UTF-8 text for string 1; NULL or "" leaves it.
 * @param serial       UTF-8 text for string 3; NULL or "" leaves it.
 *                     Each text keeps at most 30 UTF-16 units (longer texts
 *                     are cut, and the log says so).
 * @returns DFU_OK, also when both texts are absent (the device is not
 *          touched); DFU_ERR_ARGUMENT handle or context NULL, or memory
 *          exhausted; DFU_ERR_PREPARE; DFU_ERR_OUTPUT_FILE the upload's
 *          temporary file cannot be made or read back; DFU_ERR_USB a
 *          transfer or reset failed; DFU_ERR_PARAMETER_BLOCK the sector is
 *          malformed, its string area lies outside it, or the device
 *          descriptor for a new string area cannot be read.
 */
ZELM_DFU_API int DFU_Update_Strings(DFU_Handle* handle, const char* manufacturer, const char* serial);

/** Writes calibration data into the camera's parameter sector, in the
 * 4096-byte units that follow the string area. Uses the callbacks copied by
 * the last call that copied them.
 *
 * @param handle with a context.
 * @param data   size bytes, read during the call only.
 * @param size   only whole 4096-byte units are written; the rest is ignored.
 * @returns DFU_OK; DFU_ERR_ARGUMENT data, handle or context NULL, or memory
 *          exhausted; DFU_ERR_PARAMETER_BLOCK size below 4096, the units do
 *          not fit the sector, or the sector is malformed; DFU_ERR_PREPARE;
 *          DFU_ERR_OUTPUT_FILE; DFU_ERR_USB (as DFU_Update_Strings).
 */
ZELM_DFU_API int DFU_Update_Calibration_Data(DFU_Handle* handle, const void* data, uint32_t size);

/** Reads a firmware file's identity (no device needed).
 *
 * With a handle, its log callback becomes the library-wide log sink (NULL
 * clears it): the sink receives the lines of file loading, of the transfer
 * loops and of DfuSe for every handle, on whichever thread runs them,
 * until the next DFU_Load_Firmware_Info(2) with a handle replaces it. With a context,
 * the callbacks are copied too. A firmware image the context holds for a
 * download is left as it is.
 *
 * @param handle may be NULL, or a handle without a context.
 * @param path   the file (8-bit text, UTF-8); it must carry a valid DFU
 *               suffix.
 * @param info   written on DFU_OK only.
 * @returns DFU_OK; DFU_ERR_ARGUMENT path or info NULL, or memory exhausted;
 *          DFU_ERR_FILE_OPEN the file cannot be opened;
 *          DFU_ERR_FILE_UNUSABLE it cannot be read, is above 16 MiB, or has
 *          no valid DFU suffix; DFU_ERR_FILE the suffix's idVendor,
 *          idProduct and bcdDevice are all 0xFFFF.
 */
ZELM_DFU_API int DFU_Load_Firmware_Info(DFU_Handle* handle, const char* path, DFU_FirmwareInfo* info);

/** As DFU_Load_Firmware_Info, with the 24-bit version record. */
ZELM_DFU_API int DFU_Load_Firmware_Info2(DFU_Handle* handle, const char* path, DFU_FirmwareInfo2* info);

/** Reads the camera's firmware status byte (vendor read 0x1A, selector 0).
 * The device is opened for the call when it is not open, and looked for
 * again (for up to 5 s) when an earlier operation let it go.
 *
 * @param handle with a context.
 * @param status receives the byte; written on DFU_OK only.
 * @returns DFU_OK; DFU_ERR_ARGUMENT status, handle or context NULL, or memory
 *          exhausted; LIBUSB_ERROR_NO_DEVICE the camera is not found; the
 *          open's libusb code; LIBUSB_ERROR_INVALID_PARAM the read failed
 *          (whatever libusb reported); LIBUSB_ERROR_IO the answer carried no
 *          byte.
 */
ZELM_DFU_API int DFU_Get_FW_Status(DFU_Handle* handle, uint8_t* status);

/** Writes the camera's firmware status byte (vendor write 0x1B with the
 * byte in wValue). The device is found and opened as DFU_Get_FW_Status
 * does.
 *
 * @param handle with a context.
 * @param status the byte, 1 to 255 (0 is refused).
 * @returns DFU_OK; DFU_ERR_ARGUMENT status 0, handle or context NULL, or
 *          memory exhausted; LIBUSB_ERROR_NO_DEVICE the camera is not found;
 *          the open's or the transfer's negative libusb code.
 */
ZELM_DFU_API int DFU_Set_FW_Status(DFU_Handle* handle, uint8_t status);

/** Runs one vendor extension command.
 *
 * The command is named by the text up to its first ':' (what follows is
 * ignored; the text is never used as a format). The mode argument is only
 * tested for NULL; the command's arguments follow it, in the order below.
 * Most commands take an int *result first: every output is preset (a
 * result to DFU_EXTENSION_DEFAULT_RESULT unless said) before anything else,
 * and the command's outcome goes there, while the call itself returns
 * DFU_EXTENSION_DEFAULT_RESULT; read *result, not the call's value, unless
 * the command says the call returns the same code. Commands marked
 * [device] need the context's camera: it is looked for again (up to 5 s)
 * and opened for the call, and closed at its end (unless message polling
 * keeps it open); when it cannot be found or opened the command does not
 * run and the call returns DFU_EXTENSION_DEFAULT_RESULT (a failed open is
 * stored in last_error). Without a context they run without a device (see
 * each). The others work on their arguments alone and run on a cleared
 * handle too. Integer arguments travel as int or unsigned.
 *
 *   "register++", "get_dfu_extension" (no arguments): nothing.
 *   "update_white_list" (unsigned words, const uint16_t *device,
 *       const uint16_t *file): pairs of ids that a download accepts beside
 *       the file's own: records of 4 words (vendor, product, release,
 *       sub-version), device[i] taking file[i]; words is clamped to 1000.
 *       Process-wide; the library keeps the pointers, not copies: keep the
 *       tables alive until they are replaced (words 0 or NULL tables turn
 *       the list off).
 *   "load_buffer_info" (int *result, DFU_FirmwareInfo *info,
 *       const void *image, unsigned size): DFU_Load_Firmware_Info for an
 *       image in memory (the suffix's CRC must hold when it has one).
 *       *result: DFU_OK; DFU_ERR_ARGUMENT info NULL, or image NULL with a
 *       size; DFU_ERR_FILE the image has no suffix ids (all 0xFFFF, or no
 *       suffix); DFU_ERR_FILE_UNUSABLE a suffix whose CRC or length is bad.
 *   "load_buffer_info2": the same with DFU_FirmwareInfo2.
 *   "update_dll_path" (const wchar_t *path): the camera access library to
 *       load (when that file exists) before the one beside the program
 *       (then "QuorvaneCamera.dll" by name: LD_LIBRARY_PATH, then the
 *       library's own folder, where the install puts it).
 *       Process-wide; the pointer is kept: keep the text alive while it is
 *       set; NULL forgets it.
 *   "sfw_smt_validation" (int *result, const char *firmware,
 *       const char *production): checks that a production image holds the
 *       firmware file's parts where the firmware's family puts them.
 *       *result and the call: DFU_OK they agree, a path is NULL, or the
 *       family is not checked; DFU_ERR_FILE they differ, either file
 *       cannot be read, or an image is malformed.
 *   "get_binary_hash" (int *result, const char *path, uint8_t digest[32]):
 *       the 32-byte digest that firmware files of families 'A' and '>' hold
 *       at offset 0x1018. *result and the call: DFU_OK digest written (or
 *       path NULL: nothing done); 65 family '<' (it carries none);
 *       DFU_ERR_FILE the file cannot be read, is too short or of another
 *       family; DFU_ERR_ARGUMENT digest NULL.
 *   "get_dfu_sym_buffer" [device] (int *result, char **text,
 *       uint32_t *length): uploads the camera's symbol file and unpacks it
 *       into a new NUL-terminated text (*text, freed by the caller with
 *       free(); *length its length). Outputs preset NULL / 0. *result:
 *       DFU_OK (*text NULL when the camera holds no symbols);
 *       DFU_ERR_ARGUMENT text NULL, or the camera announced no symbol file
 *       (vendor code 0xC1); DFU_ERR_OUTPUT_FILE the temporary file cannot
 *       be made; DFU_ERR_NO_TEMP_PATH (-12) no temporary path; a negative libusb code of the
 *       upload; DFU_ERR_FILE the file cannot be unpacked; DFU_ERR_USB the
 *       text cannot be read back or memory is exhausted. Without a
 *       context: *result and the call DFU_ERR_ARGUMENT.
 *   "get_dfu_sym_file" [device] (int *result, wchar_t *path): the same into
 *       a text file that stays for the caller. In: the wanted path, or an
 *       empty text; out: when the library chose the path (empty text, or no
 *       temporary folder), it is written back: the buffer must hold 260
 *       characters. *result as for "get_dfu_sym_buffer".
 *   "get_dfu_sym_list" (int *count, void **head): the symbol list, built
 *       once per context through "get_dfu_sym_buffer" and kept until
 *       DFU_Finalize. *head receives the first node, a C record
 *       { uint32_t address; uint32_t size; char *name; void *next; } (in
 *       this order, natural alignment; next NULL at the end). The list
 *       belongs to the context: do not free it or use it past DFU_Finalize.
 *       *count: the node count (0 with *head NULL when the camera holds no
 *       symbols), or, when the build failed, the result code of
 *       "get_dfu_sym_buffer" (DFU_EXTENSION_DEFAULT_RESULT when the camera
 *       cannot be found) with *head NULL.
 *   "search_variable_addr" (int *result, const char *name,
 *       uint32_t *address, uint32_t *size): looks a name up in the symbol
 *       list, building it first when needed. *result: DFU_OK found
 *       (*address and *size written, either may be NULL); DFU_ERR_ARGUMENT
 *       no context or name NULL; DFU_ERR_FILE no such symbol; DFU_ERR_USB
 *       the list cannot be built. The outputs stay as they were unless found.
 *   "get_sensor_type" [device] (int *result, int32_t *sensor): powers the
 *       sensor up through the camera access library (loaded when needed,
 *       unloaded at the end), reads its type into *sensor and powers it
 *       down. Only for the cameras 2FE3:2BAE, 2FE3:2BB0 and 2FE3:2BB2; any
 *       other logs a warning and gives DFU_EXTENSION_DEFAULT_RESULT. *result
 *       and the call: 0, or the code of the first camera access call that
 *       failed (DFU_E_CAMERA_NOT_OPEN when another handle unloaded the library
 *       meanwhile); DFU_ERR_ARGUMENT sensor NULL. When the library's
 *       register entries cannot be had, nothing is done (*result stays
 *       DFU_EXTENSION_DEFAULT_RESULT).
 *   "get_gpio_status" [device] (int *result, int gpio, uint8_t *port): the
 *       GPIO port byte that holds the GPIO's bit (byte 0 for GPIO 0 to 7,
 *       1 for 8 to 15, 2 above; the caller tests the bit), read through the
 *       camera access library. *result: 0 whenever the command runs; *port
 *       is left as it was when the library or its entry is missing or the
 *       read fails.
 *   "calc_crc" (int *result, const uint8_t *data, int length,
 *       uint32_t *crc): the DFU suffix's CRC (reflected CRC-32 0xEDB88320,
 *       register from 0xFFFFFFFF, no final inversion) over length bytes;
 *       0xFFFFFFFF for length 0 or less. *result: DFU_OK; DFU_ERR_ARGUMENT
 *       crc NULL, or data NULL with a length.
 *   "get_fw_code_version" (int *result, const uint8_t *image,
 *       unsigned length, uint32_t *version): the code version in the second
 *       code header of a partitioned image of family '<' or 'D' (left as it
 *       was when the headers' marks do not hold); 0 for any other family.
 *       *result: DFU_OK; DFU_ERR_ARGUMENT image or version NULL;
 *       DFU_ERR_FILE the image is too short for the table or headers.
 *   "start_polling_msg_fifo" [device] (no arguments): when the camera
 *       announced a message FIFO, (re)starts the message polling thread on
 *       this handle: it reads the FIFO every 10 ms and hands each message to
 *       the message callback, on that thread, until it is stopped. The
 *       device stays open meanwhile. One polling thread serves the whole
 *       process.
 *   "stop_polling_msg_fifo" [device] (no arguments): stops the polling
 *       thread and waits for it to end.
 *   "detach_to_dfu_mode" [device] (int *result): a camera in run-time mode
 *       gets DFU_DETACH (the polling thread is stopped first); *result: its
 *       libusb result (0 or negative); 0 when already in DFU mode;
 *       LIBUSB_ERROR_NO_DEVICE the device is not open; DFU_ERR_ARGUMENT no
 *       context.
 *   "detach_to_app_mode" [device] (int *result): the same for a camera in
 *       DFU mode (to run-time mode).
 *   "get_device_descriptor" [device] (int *result, uint8_t descriptor[18]):
 *       the 18-byte USB device descriptor as on the wire (zeroed first).
 *       *result: 0 or the read's negative libusb code; DFU_ERR_ARGUMENT no
 *       context or descriptor NULL.
 *   "dfu_internal_upload_buffer" [device] (int *result, uint8_t **buffer,
 *       uint32_t *size, unsigned reset): reads the flash as DFU_Upload does,
 *       into a new buffer (freed by the caller with free(); outputs preset
 *       NULL / 0, written on DFU_OK only); reset non-zero sends the camera
 *       back to run-time mode afterwards. *result: as DFU_Upload's, with
 *       DFU_ERR_OUTPUT_FILE also when the buffer cannot be had.
 *   "dfu_get_status" [device] (int *result): DFU_GETSTATUS; the answer is
 *       kept in the context. *result: the answer's length (6) on success,
 *       a negative libusb code, DFU_ERR_ARGUMENT no context.
 *
 * @param handle  a handle; a cleared one (no context) serves the commands
 *                that need no device.
 * @param command the command text, read during the call only.
 * @param mode    any non-NULL pointer; not read.
 * @returns DFU_ERR_ARGUMENT handle, command or mode NULL, or memory
 *          exhausted; else DFU_EXTENSION_DEFAULT_RESULT, or the command's
 *          own code where said above.
 */
ZELM_DFU_API int DFU_Extension(DFU_Handle* handle, const char* command, void* mode, ...);

/* ------------------------------------------------------------------------
 * CFU
 * ------------------------------------------------------------------------ */

/** Sets the wanted ids and lists the CFU devices present: every HID
 * interface with those ids that has a top-level collection of usage page
 * 0xFA00, usage 0xF5 (whichever of its collections that is) and answers the
 * version feature report with at least 13 bytes. The list replaces the
 * previous one (process-wide).
 *
 * @param handle     ignored; may be NULL.
 * @param vendor_id  0 = any device.
 * @param product_id 0 = any product of the vendor.
 * @returns 0, also when no device is found (CFU_GetList tells);
 *          CFU_E_OUTOFMEMORY memory exhausted; CFU_E_FAIL another failure.
 */
ZELM_DFU_API int CFU_Initialize(CFU_Handle* handle, uint16_t vendor_id, uint16_t product_id);

/** Copies the list of the last CFU_Initialize.
 *
 * @param list the caller's record; count is written first (0), then up to
 *             CFU_MAX_DEVICES entries and the count.
 * @returns 0; CFU_E_UNEXPECTED list NULL (or an unexpected failure);
 *          CFU_ERROR_NOT_FOUND no device is listed (count 0); CFU_E_OUTOFMEMORY
 *          memory exhausted.
 */
ZELM_DFU_API int CFU_GetList(CFU_DeviceList* list);

/** Checks a CFU payload file: a whole number, at least one, of 57-byte
 * records (u32 little-endian address, u8 length 1 to 52, 52 data bytes),
 * record n at address 52 * n.
 *
 * @param handle   ignored; may be NULL.
 * @param path     the payload file (wide text, UTF-8 to the file system).
 * @param reserved ignored.
 * @returns 0 well formed; DFU_ERR_FILE unreadable, empty or malformed
 *          (also when memory runs out); CFU_E_INVALIDARG path NULL.
 */
ZELM_DFU_API int CFU_Load_Firmware_Info(CFU_Handle* handle, const wchar_t* path, uint32_t reserved);

/** Updates the first device of the last CFU_Initialize: sends the offer,
 * waits up to 1 s for the device to accept it, then sends the payload
 * records as content reports, each confirmed by the device (waits up to
 * 30 s for each confirmation). Blocks until the update ends; a reader
 * thread of its own lives for the call only. Its report lines go to
 * standard output.
 *
 * @param handle               required; its progress callback (may be NULL)
 *                             runs on this thread.
 * @param offer_path           the 16-byte offer file (a shorter one is
 *                             filled with 0), or NULL for the built-in offer.
 * @param payload_path         the payload file (see CFU_Load_Firmware_Info);
 *                             required.
 * @param force_ignore_version bit 0 sets the offer's force-ignore-version flag.
 * @param force_reset          bit 0 sets the offer's force-reset flag.
 * @returns 0 the device confirmed every packet; CFU_E_INVALIDARG handle or
 *          payload_path NULL; CFU_ERROR_NOT_FOUND no device is listed (none
 *          touched); CFU_E_FAIL the update failed (device or file cannot be
 *          opened, usages missing, offer refused or unanswered, a content
 *          response with an error or none in time, an empty or malformed
 *          payload); CFU_E_OUTOFMEMORY memory exhausted.
 */
ZELM_DFU_API int CFU_Download(CFU_Handle* handle, const wchar_t* offer_path, const wchar_t* payload_path,
                              uint32_t force_ignore_version, uint32_t force_reset);

/** Nothing to end: the CFU side keeps no resources between calls. */
ZELM_DFU_API void CFU_Finalize(void);

#ifdef __cplusplus
}
#endif

#endif /* ZELM_DFU_H */
