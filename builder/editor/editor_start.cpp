// CWListEditor: construction, the view's events, OnInitDialog, OnClose and
// LoadLists.
#include <algorithm>
#include <cstdio>

#include "editor/list_editor.h"
#include "package/title_resource.h"
#include "process/process.h"
#include "resource_store.h"
#include "system/system.h"
#include "utilities.h"

namespace zelm::builder {

namespace fs = std::filesystem;
using zelm::res::ResourceModule;
using zelm::ui::MessageIcon;

namespace {

// The labels are indexed by condition code 0..5, and each combo shows them as "code : label".
constexpr const char* kConditionLabels[] = {"==", "!=", ">", ">=", "<", "<="};

// The words are joined as four hex digits each, separated by commas, for example
// "1234,ABCD,0100,0000", which is the layout that field_at and the save code read back. field
// holds ",FFFF" and its terminator.
std::string record_text(const uint16_t* words, size_t count) {
    std::string text;
    char field[8];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(field, sizeof field, i ? ",%04X" : "%04X", words[i]);
        text += field;
    }
    return text;
}

}  // namespace

CWListEditor::CWListEditor(zelm::ui::View& view, int32_t token, EditorEnvironment env)
    : view_(view), token_(token), env_(std::move(env)) {
    // Empty environment fields default to the running program, the system temporary folder and
    // UpdateResourceBuffer.
    if (env_.program.empty()) env_.program = zelm::process::self_path();
    if (env_.temp_dir.empty()) env_.temp_dir = zelm::sys::temp_dir();
    if (!env_.writer) env_.writer = UpdateResourceBuffer;
}

CWListEditor::~CWListEditor() = default;  // the copy goes with copy_

int CWListEditor::DoModal() {
    const int code = view_.run_modal(*this);
    // The copy is removed after the modal loop, however the dialog ended.
    copy_.reset();  // however the dialog ended, unless ReplaceSelf moved it
    return code;
}

const fs::path& CWListEditor::CopyPath() const {
    // The static empty path keeps the returned reference valid when there is no copy.
    static const fs::path none;
    return copy_ ? copy_->path() : none;
}

void CWListEditor::Message(std::string_view text, std::string_view caption, MessageIcon icon) {
    zelm::ui::MessageBoxRequest request;
    request.text = std::string(text);
    request.caption = std::string(caption);
    request.icon = icon;
    view_.message_box(request);
}

// --- View events -------------------------------------------------------------

void CWListEditor::on_init() { OnInitDialog(); }

void CWListEditor::on_button(int control_id) {
    using namespace editor_id;
    switch (control_id) {
        case kAddSource:
            OnBnClickedAddSrc();
            break;
        case kAddDest:
            OnBnClickedAddDest();
            break;
        case kDeleteSource:
            OnBnClickedDeleteSrc();
            break;
        case kDeleteDest:
            OnBnClickedDeleteDest();
            break;
        case kSaveClose:
            OnBnClickedSaveClose();
            break;
        case kSourceUp:
            OnBnClickedSrcUp();
            break;
        case kSourceDown:
            OnBnClickedSrcDown();
            break;
        case kDestUp:
            OnBnClickedDestUp();
            break;
        case kDestDown:
            OnBnClickedDestDown();
            break;
        case kEraseUp:
            OnBnClickedEraseUp();
            break;
        case kEraseDown:
            OnBnClickedEraseDown();
            break;
        case kLoadFw:
            OnBnClickedLoadFw();
            break;
        case kAddErase:
            OnBnClickedAddErase();
            break;
        case kDeleteErase:
            OnBnClickedDeleteErase();
            break;
        case kUpdate:
            OnBnClickedUpdate();
            break;
        case kAppend:
            OnBnClickedAppend();
            break;
        case kDelete:
            OnBnClickedDelete();
            break;
        // Enter and Esc: the dialog's own OK and Cancel end it; the copy is
        // removed with the editor.
        case zelm::ui::id::kOk:
            // OK and Cancel end the dialog without saving anything, and DoModal then removes the
            // copy.
            view_.end_dialog(zelm::ui::id::kOk);
            break;
        case zelm::ui::id::kCancel:
            view_.end_dialog(zelm::ui::id::kCancel);
            break;
        default:
            break;
    }
}

void CWListEditor::on_selection_changed(int control_id) {
    using namespace editor_id;
    switch (control_id) {
        case kSourceList:
            OnLbnSelchangeSrc();
            break;
        case kDestList:
            OnLbnSelchangeDest();
            break;
        case kEraseList:
            OnLbnSelchangeErase();
            break;
        case kSlotList:
            OnLbnSelchangeFw();
            break;
        default:
            break;
    }
}

void CWListEditor::on_close() { OnClose(); }

// --- Start and close ---------------------------------------------------------

void CWListEditor::OnInitDialog() {
    using namespace editor_id;
    program_folder_ = env_.program.parent_path();
    guid_ = NewGuidString();
    // Every read and write of the editor goes to this copy, which is named with the new GUID
    // inside the temporary folder. If the copy cannot be made, the dialog ends with Cancel.
    copy_ = ProgramCopy::Create(env_.program, env_.temp_dir, guid_);
    if (!copy_) {
        Message("Cannot copy the program to the temporary folder.", "Error", MessageIcon::kError);
        view_.end_dialog(zelm::ui::id::kCancel);
        return;
    }

    for (int edit : {kVid, kPid, kEraseVid, kErasePid}) view_.set_text(edit, "");
    for (int edit : {kBcd, kSub, kEraseBcd, kEraseSub}) view_.set_text(edit, "0000");
    for (int combo : {kEraseBcdCondition, kEraseSubCondition, kSlotBcdCondition, kSlotSubCondition}) {
        view_.list_clear(combo);
        // Each combo gets six entries, so a selection index equals its condition code.
        for (int code = 0; code < 6; ++code)
            view_.list_add(combo, std::to_string(code) + " : " + kConditionLabels[code]);
        view_.list_select(combo, 0);
    }

    LoadLists();

    std::string title;
    if (auto module = ResourceModule::open(copy_->path()))
        if (auto text = zelm::res::load_string(*module, kToolTitleStringId))
            title = zelm::res::utf16_to_utf8(*text);
    view_.set_text(kCurrentTitle, title);

    std::vector<uint8_t> buffer;
    uint32_t size = 0;
    std::string settings;
    if (LoadResourceBufferFromFile(copy_->path(), buffer, size, kInternalSettingId, zelm::res::RT_RCDATA,
                                   true)) {
        auto end = buffer.begin() + std::min<size_t>(size, buffer.size());
        // The settings text ends at the resource size or at the first zero byte, whichever comes
        // first.
        settings.assign(buffer.begin(), std::find(buffer.begin(), end, uint8_t{0}));
    }
    view_.set_text(kSettings, settings);

    // This runs after LoadLists, so conditions_ is already filled when a slot's information is
    // shown.
    RefreshFirmwareList();
}

void CWListEditor::OnClose() {
    copy_.reset();
    // Closing discards the copy and ends with Cancel, so nothing reaches the program.
    Message("Nothing to change.", "", MessageIcon::kInformation);
    view_.end_dialog(zelm::ui::id::kCancel);
}

void CWListEditor::LoadLists() {
    using namespace editor_id;
    if (!Unlocked() || !copy_) return;
    for (int list : {kSourceList, kDestList, kEraseList}) view_.list_clear(list);

    struct ListResource {
        uint16_t id;
        WordTable& table;
    };
    const ListResource lists[] = {{kSourceListId, source_},
                                  {kDestinationListId, destination_},
                                  {kEraseListId, erase_},
                                  {kFirmwareConditionsId, conditions_}};
    // A count stays 0 for a resource that is missing or cannot be decoded, and that list then gets
    // no entries.
    size_t counts[4] = {};
    for (size_t i = 0; i < 4; ++i) {
        // The conditions are read once: afterwards the table holds what
        // Update, Append and Delete made of them, which the copy's list
        // only receives when a save gets that far.
        if (lists[i].id == kFirmwareConditionsId && conditions_loaded_) continue;
        if (lists[i].id == kFirmwareConditionsId) conditions_loaded_ = true;
        // Each table is zeroed first, so a failed read leaves it empty rather than holding old
        // words.
        lists[i].table.fill(0);
        std::vector<uint8_t> buffer;
        uint32_t size = 0;
        if (!LoadResourceBufferFromFile(copy_->path(), buffer, size, lists[i].id, zelm::res::RT_RCDATA, true))
            continue;
        auto words =
            DecodeIdList(std::span(buffer).first(std::min<size_t>(size, buffer.size())), kWordTableSize);
        if (!words) continue;
        std::copy(words->begin(), words->end(), lists[i].table.begin());
        counts[i] = words->size();
    }

    // The number of entries is the word count divided by the words per record, so a trailing
    // partial record is dropped. The conditions count is not used here, because ShowFirmwareInfo
    // shows the conditions per slot.
    for (size_t r = 0; r < counts[0] / kDeviceIdWords; ++r)
        view_.list_add(kSourceList, record_text(&source_[r * kDeviceIdWords], kDeviceIdWords));
    for (size_t r = 0; r < counts[1] / kDeviceIdWords; ++r)
        view_.list_add(kDestList, record_text(&destination_[r * kDeviceIdWords], kDeviceIdWords));
    for (size_t r = 0; r < counts[2] / kEraseRuleWords; ++r)
        view_.list_add(kEraseList, record_text(&erase_[r * kEraseRuleWords], kEraseRuleWords));
}

}  // namespace zelm::builder
