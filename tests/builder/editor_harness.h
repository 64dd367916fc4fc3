// Runs the list editor in a headless view on a copy of the target program:
// queue the user's steps, run, then look at the controls, the messages and
// the files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builder_test_support.h"
#include "editor/list_editor.h"
#include "ui/view.h"

namespace builder_test {

// The control ids of a builder dialog, for a headless view of it.
std::vector<int> DialogControls(int dialog_id);

class EditorTest : public ProgramFolderTest {
protected:
    void SetUp() override;

    // Queued steps, run in order once the dialog has started.
    void Type(int edit_id, std::string text);
    void Click(int control_id) { view_->click(control_id); }
    void Choose(int control_id, int index) { view_->choose_item(control_id, index); }
    // Chooses `file` in the next file chooser, then clicks "Load FW".
    void LoadFirmware(const std::filesystem::path& file);
    void Close() { view_->request_close(); }
    // Runs the editor until it ends; returns its end code.
    int Run(int32_t token = zelm::builder::kUnlockToken);

    // A firmware file in the test folder: an image with a DFU suffix.
    std::filesystem::path WriteFirmware(const std::string& name, uint16_t vid, uint16_t pid, uint16_t bcd,
                                        size_t size = 200);
    // Writes a list resource into the program (before the editor copies it).
    void PutList(uint16_t id, const std::vector<uint16_t>& words);
    // The words of a list resource of `file`; nullopt when it is refused.
    std::optional<std::vector<uint16_t>> ListOf(const std::filesystem::path& file, uint16_t id);

    std::vector<std::string> Items(int list_id) const;

    // Queues a step that reads the copy as it is then into copy_bytes_.
    void SnapshotCopy();

    // A fresh view (and no editor) for one more run in the same test.
    void NewView();

    std::unique_ptr<zelm::ui::HeadlessView> view_;
    zelm::builder::EditorEnvironment env_;
    std::optional<zelm::builder::CWListEditor> editor_;
    std::vector<std::string> messages_;  // "caption|text"
    std::optional<std::filesystem::path> chosen_;
    std::filesystem::path copy_path_;  // the editor's copy, once started
    std::vector<uint8_t> copy_bytes_;
};

}  // namespace builder_test
