/*
 * Builds what the EditorTest fixture drives: a headless view whose message boxes are recorded and
 * always answered OK, and whose file chooser returns chosen_. Steps such as Type, LoadFirmware and
 * SnapshotCopy only post work onto that view; Run constructs the editor on the view and DoModal
 * plays the queued steps in order. The remaining helpers write firmware files and id-list
 * resources into the test folder and read lists back. A test queues its steps, calls Run, then
 * inspects the view, messages_ and the files.
 */
#include "editor_harness.h"

#include "package/id_list.h"
#include "resource_store.h"
#include "support/firmware_files.h"

namespace builder_test {

namespace fs = std::filesystem;
using namespace zelm::builder;

std::vector<int> DialogControls(int dialog_id) {
    // Any dialog id other than the token dialog, the editor's included, gets the editor's control
    // ids.
    if (dialog_id == token_id::kDialog)
        return {std::begin(token_id::kAllControls), std::end(token_id::kAllControls)};
    return {std::begin(editor_id::kAllControls), std::end(editor_id::kAllControls)};
}

void EditorTest::SetUp() {
    ProgramFolderTest::SetUp();
    env_.program = program_;
    env_.temp_dir = temp_;
    NewView();
}

void EditorTest::NewView() {
    // The editor is dropped before the view it was built on is replaced.
    editor_.reset();
    view_ = std::make_unique<zelm::ui::HeadlessView>(DialogControls(editor_id::kDialog), std::vector<int>{});
    view_->set_message_box_answerer([this](const zelm::ui::MessageBoxRequest& r) {
        // Recorded as "caption|text", so an empty caption with "Update OK" becomes "|Update OK".
        messages_.push_back(r.caption + "|" + r.text);
        return zelm::ui::answer::kOk;
    });
    view_->set_file_chooser([this](const zelm::ui::FileOpenRequest&) -> std::optional<std::string> {
        // No chosen file acts like a cancelled chooser.
        if (!chosen_) return std::nullopt;
        return chosen_->string();
    });
}

void EditorTest::Type(int edit_id, std::string text) {
    // The text is captured by value because the step runs later, inside Run.
    view_->post([this, edit_id, text] { view_->set_text(edit_id, text); });
}

void EditorTest::LoadFirmware(const fs::path& file) {
    // chosen_ is set by a queued step, not now, so it takes effect at this point of the queue,
    // just before the click that opens the chooser.
    view_->post([this, file] { chosen_ = file; });
    Click(editor_id::kLoadFw);
}

void EditorTest::SnapshotCopy() {
    // Read while the step runs inside DoModal, when the editor's copy still exists.
    view_->post([this] { copy_bytes_ = read_file(editor_->CopyPath()); });
}

int EditorTest::Run(int32_t token) {
    editor_.emplace(*view_, token, env_);
    // Queued behind the steps already posted.
    view_->post([this] { copy_path_ = editor_->CopyPath(); });
    const int code = editor_->DoModal();
    return code;
}

fs::path EditorTest::WriteFirmware(const std::string& name, uint16_t vid, uint16_t pid, uint16_t bcd,
                                   size_t size) {
    const fs::path path = files_ / name;
    // Written into files_, which leftovers does not list.
    write_file(path, with_suffix(pattern(size), vid, pid, bcd));
    return path;
}

void EditorTest::PutList(uint16_t id, const std::vector<uint16_t>& words) {
    auto plain = EncodeIdList(words);
    // 1 is the writer's success value; the list goes into the program before the editor copies it.
    ASSERT_EQ(UpdateResourceBuffer(program_, plain, static_cast<uint32_t>(plain.size()), id,
                                   zelm::res::RT_RCDATA, true),
              1);
    // Refreshed so that "program unchanged" checks compare against the program with the list in
    // it.
    original_ = read_file(program_);
}

std::optional<std::vector<uint16_t>> EditorTest::ListOf(const fs::path& file, uint16_t id) {
    std::vector<uint8_t> buffer;
    uint32_t size = 0;
    if (!LoadResourceBufferFromFile(file, buffer, size, id, zelm::res::RT_RCDATA, true)) return std::nullopt;
    // Only the first size bytes are decoded, at most kWordTableSize words.
    return DecodeIdList(std::span(buffer).first(size), kWordTableSize);
}

std::vector<std::string> EditorTest::Items(int list_id) const {
    std::vector<std::string> items;
    for (int i = 0; i < view_->list_count(list_id); ++i) items.push_back(view_->list_item(list_id, i));
    return items;
}

}  // namespace builder_test
