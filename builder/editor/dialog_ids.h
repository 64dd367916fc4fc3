// Resource and control ids of the builder's two dialogs: the token dialog
// (135) and the list editor (131).
#pragma once

#include <cstdint>

namespace zelm::builder {

namespace token_id {
// Resource id of the token dialog; the three constants below are the ids of its controls.
constexpr int kDialog = 135;
constexpr int kNumber = 1028;  // edit: the number
constexpr int kOk = 1029;      // "Ok"
// Equal to IDCANCEL (2), the id that standard dialog handling gives to cancelling, not a number in
// this dialog's own 1028–1029 run.
constexpr int kCancel = 2;     // "Cancel" (IDCANCEL)

// Every control id of the token dialog, with kDialog left out; a control added to this namespace
// is listed only if it is added here as well.
inline constexpr int kAllControls[] = {kNumber, kOk, kCancel};
}  // namespace token_id

namespace editor_id {
// Resource id of the list editor; the controls below are grouped by the part of the editor they
// belong to.
constexpr int kDialog = 131;

// Source / destination entry
constexpr int kVid = 1018;
// The source and destination entry ids run from 1018 to 1027 without gaps; their up/down buttons
// lie outside that run.
constexpr int kPid = 1019;
constexpr int kBcd = 1020;
constexpr int kSub = 1021;
constexpr int kSourceList = 1022;
constexpr int kDestList = 1023;
constexpr int kAddSource = 1024;
constexpr int kAddDest = 1025;
constexpr int kDeleteSource = 1026;
constexpr int kDeleteDest = 1027;
constexpr int kSourceUp = 1030;
constexpr int kSourceDown = 1031;
// At 1006 and 1007, the destination up/down ids are below every other editor id, so the editor's
// ids do not form one contiguous range.
constexpr int kDestUp = 1006;
constexpr int kDestDown = 1007;

// Built-in firmware
constexpr int kLoadFw = 1046;
// The slot ids are not sequential: name and list are 1053–1054, the bcd/sub fields 1039–1040 and
// their conditions 1059–1060.
constexpr int kSlotName = 1053;
constexpr int kSlotList = 1054;
constexpr int kSlotBcd = 1039;
constexpr int kSlotSub = 1040;
constexpr int kSlotBcdCondition = 1059;
constexpr int kSlotSubCondition = 1060;
constexpr int kUpdate = 1056;
constexpr int kAppend = 1057;
constexpr int kDelete = 1058;
constexpr int kFirmwareInfo = 1055;

// Tool title and built-in settings
constexpr int kCurrentTitle = 1048;
constexpr int kNewTitle = 1049;
constexpr int kSettings = 1050;

// Erase rules
constexpr int kEraseVid = 1028;
// Together with kEraseVid (1028), this repeats the numbers of token_id::kNumber and kOk (1028,
// 1029), which are controls of the other dialog.
constexpr int kErasePid = 1029;
constexpr int kEraseBcd = 1032;
constexpr int kEraseSub = 1033;
constexpr int kEraseBcdCondition = 1051;
constexpr int kEraseSubCondition = 1052;
constexpr int kAddErase = 1034;
constexpr int kDeleteErase = 1036;
constexpr int kEraseUp = 1037;
constexpr int kEraseDown = 1038;
constexpr int kEraseList = 1035;

constexpr int kSaveClose = 1017;

// All 40 editor control ids, kDialog left out, in the order they are declared above; a new control
// is included only if it is added here too.
inline constexpr int kAllControls[] = {kVid,
                                       kPid,
                                       kBcd,
                                       kSub,
                                       kSourceList,
                                       kDestList,
                                       kAddSource,
                                       kAddDest,
                                       kDeleteSource,
                                       kDeleteDest,
                                       kSourceUp,
                                       kSourceDown,
                                       kDestUp,
                                       kDestDown,
                                       kLoadFw,
                                       kSlotName,
                                       kSlotList,
                                       kSlotBcd,
                                       kSlotSub,
                                       kSlotBcdCondition,
                                       kSlotSubCondition,
                                       kUpdate,
                                       kAppend,
                                       kDelete,
                                       kFirmwareInfo,
                                       kCurrentTitle,
                                       kNewTitle,
                                       kSettings,
                                       kEraseVid,
                                       kErasePid,
                                       kEraseBcd,
                                       kEraseSub,
                                       kEraseBcdCondition,
                                       kEraseSubCondition,
                                       kAddErase,
                                       kDeleteErase,
                                       kEraseUp,
                                       kEraseDown,
                                       kEraseList,
                                       kSaveClose};
}  // namespace editor_id

// The number that unlocks the lists, "Save && Close" and the replacement.
inline constexpr int32_t kUnlockToken = 52937;

}  // namespace zelm::builder
