// CWListEditor: the package builder's dialog (131). It edits a temporary
// copy of the program (the device-id lists, the erase rules, the built-in
// firmware slots with their conditions, the tool title and the built-in
// settings) and, on "Save && Close" with the unlock token, puts the copy in
// the program's place. The program file itself is never written before that.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "editor/dialog_ids.h"
#include "package/firmware_identity.h"
#include "package/id_list.h"
#include "package/program_copy.h"
#include "package/slot_ids.h"
#include "resources/resources.h"
#include "ui/view.h"

namespace zelm::builder {

// Writes one resource into a file (the signature of UpdateResourceBuffer):
// file, data, size, id, type, encipher; 1 on success, 0 on failure.
using ResourceWriter = std::function<int(const std::filesystem::path&, std::span<const uint8_t>, uint32_t,
                                         uint32_t, const zelm::res::ResId&, bool)>;

// Where the editor works. Defaults: the running program (/proc/self/exe),
// the system temp folder, UpdateResourceBuffer.
struct EditorEnvironment {
    std::filesystem::path program;
    std::filesystem::path temp_dir;
    ResourceWriter writer;
};

// Moves the selected entry of a list box by delta (-1 up, +1 down) and keeps
// it selected; nothing when none is selected or the target is outside.
void MoveListBoxItem(zelm::ui::View& view, int list_id, int delta);
// Deletes the selected entry of a list box; nothing when none is selected.
void DeleteListBoxItem(zelm::ui::View& view, int list_id);

class CWListEditor final : public zelm::ui::ViewEvents {
public:
    CWListEditor(zelm::ui::View& view, int32_t token, EditorEnvironment env = {});
    ~CWListEditor() override;
    CWListEditor(const CWListEditor&) = delete;
    CWListEditor& operator=(const CWListEditor&) = delete;

    // Runs the dialog; its end code (88 after the program was replaced,
    // kReplaceFailedExitCode when that failed, else the dialog command).
    int DoModal();

    // --- Start and close (editor_start.cpp) --------------------------------
    void OnInitDialog();
    void OnClose();
    // The lists and tables from the copy's list resources (token only); the
    // condition table only the first time.
    void LoadLists();

    // --- Device-id lists and erase rules (editor_lists.cpp) ----------------
    void OnBnClickedAddSrc();
    void OnBnClickedAddDest();
    void OnBnClickedDeleteSrc();
    void OnBnClickedDeleteDest();
    void OnLbnSelchangeSrc();
    void OnLbnSelchangeDest();
    void OnBnClickedSrcUp();
    void OnBnClickedSrcDown();
    void OnBnClickedDestUp();
    void OnBnClickedDestDown();
    void OnBnClickedAddErase();
    void OnBnClickedDeleteErase();
    void OnLbnSelchangeErase();
    void OnBnClickedEraseUp();
    void OnBnClickedEraseDown();
    // "%04X,%04X,%04X,%04X" of the entry edits; "" (after a message) when a
    // field is no 16-bit hex value.
    std::string FormatSrcDestEntry();
    std::string FormatEraseEntry();

    // --- Built-in firmware slots (editor_firmware.cpp) ---------------------
    void OnBnClickedLoadFw();
    void OnBnClickedUpdate();
    void OnBnClickedAppend();
    void OnBnClickedDelete();
    void OnLbnSelchangeFw();
    // Writes the loaded firmware (when there is one), the slot name and the
    // slot's conditions at a list position. 1 on success, 0 on failure.
    int WriteFirmwareSlot(size_t position);
    // Removes the slot at a list position and closes the gap. Always 1.
    int DeleteFirmwareSlot(size_t position);
    void RefreshFirmwareList();
    void ShowFirmwareInfo(size_t position);

    // --- Saving (editor_save.cpp) ------------------------------------------
    void OnBnClickedSaveClose();
    // 1 on success, 0 (after a message) on failure.
    int WriteIdList(int list_id, uint16_t resource_id);
    int WriteEraseList();
    int WriteFirmwareConditions();
    // Token only: puts the copy in the program's place and ends the dialog
    // with kReplacedExitCode, or kReplaceFailedExitCode when that failed.
    void ReplaceSelf();

    // --- State -----------------------------------------------------------------
    // The temporary copy's path while it exists, else empty.
    const std::filesystem::path& CopyPath() const;
    bool FirmwareLoaded() const { return firmware_length_.has_value(); }

    // --- View events ----------------------------------------------------------
    void on_init() override;
    void on_button(int control_id) override;
    void on_selection_changed(int control_id) override;
    void on_close() override;

private:
    using WordTable = std::array<uint16_t, kWordTableSize>;

    bool Unlocked() const { return token_ == kUnlockToken; }
    void Message(std::string_view text, std::string_view caption = {},
                 zelm::ui::MessageIcon icon = zelm::ui::MessageIcon::kNone);
    // A field of the entry edits as a 16-bit value; nullopt after the
    // message "Invalid <name>".
    std::optional<uint16_t> HexField(int edit_id, const char* name);
    // The entry text of four edits (Vid, Pid, BcdDevice, SubVersion).
    std::string FormatEntry(int vid_id, int pid_id, int bcd_id, int sub_id);
    int WriteResource(std::span<const uint8_t> data, uint32_t size, uint32_t id, const zelm::res::ResId& type,
                      bool encrypt);
    bool ListFull(int list_id, size_t limit);
    // Rebuilds `table` from the list's entries (`words` fields each, at most
    // `limit` entries) and writes it as the enciphered list resource `id`.
    int WriteEntryList(int list_id, uint16_t id, WordTable& table, size_t limit, size_t words);

    zelm::ui::View& view_;
    int32_t token_;
    EditorEnvironment env_;
    std::filesystem::path program_folder_;
    std::string guid_;
    std::optional<ProgramCopy> copy_;

    WordTable source_{};
    WordTable destination_{};
    WordTable erase_{};
    WordTable conditions_{};
    bool conditions_loaded_ = false;
    SlotIdTables slots_;

    // The file chosen with "Load FW": its bytes followed by 4096 bytes of
    // 0xFF; the length while one is loaded.
    std::vector<uint8_t> firmware_;
    std::optional<size_t> firmware_length_;
};

}  // namespace zelm::builder
