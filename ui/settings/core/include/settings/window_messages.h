// The private window messages by which the windows of the settings program
// tell each other of changes, with the records they carry and the preview's
// orientation flags. Every code is WM_USER plus a fixed offset.
//
// "Send" codes go through SendMessage: the receiver has run when the call
// returns, so a pointer in lParam may point at the sender's stack. "Post"
// codes go through PostMessage, run later from the message loop and carry no
// pointer. Unless said otherwise wParam and lParam are 0 and the handler
// answers 1.
//
// The messages to and from the bridge (0x420 to 0x43A) are the bridge
// protocol's, not these; the letter commands 0x432 to 0x44C are WM_COMMAND
// ids, not messages, although their numbers overlap.
#pragma once

#include "win32/messages.h"
#include "win32/types.h"

#include <cstdint>

// ---- To the main settings dialog

// Send: the item rules may have changed; bind the double-side combo and the
// skew check box again.
constexpr UINT UM_UPDATEMAINCTRLS = WM_USER + 0x01;
// Send, lParam a SettingChange: replace the summary row of that key.
constexpr UINT UM_SETTINGCHANGED = WM_USER + 0x02;
// Send, wParam 1 when an area value was adjusted, lParam an AreaChange.
constexpr UINT UM_AREACHANGED = WM_USER + 0x03;
// Send, wParam a PreviewCode: derive the preview parameters again and tell
// the open preview.
constexpr UINT UM_REFRESHPREVIEW = WM_USER + 0x04;
// Send: rebuild the whole summary, keeping its first visible line.
constexpr UINT UM_REBUILDSUMMARY = WM_USER + 0x05;
// Send: the named document sizes changed.
constexpr UINT UM_DOCSIZELISTCHANGED = WM_USER + 0x06;
// Send: a settings set was added, renamed or given a comment or icon.
constexpr UINT UM_MODELISTCHANGED = WM_USER + 0x07;
// Send: the settings-set scroll bar got the focus.
constexpr UINT UM_SBFOCUS = WM_USER + 0x08;
// Send: a settings set was deleted.
constexpr UINT UM_MODEDELETED = WM_USER + 0x10;
// Post: close and delete the preview; answers 0 when none was open.
constexpr UINT UM_CLOSEPREVIEW = WM_USER + 0x40;
// Send, wParam the new orientation flag: the user turned the preview.
constexpr UINT UM_PREVIEWROTATED = WM_USER + 0x41;

// UM_PREVIEWAREACHANGED: six codes, one per cause, all handled alike (the
// current page re-reads its area, or the main dialog takes the preview's
// area into the image area). All sent by the preview canvas.
// The user chose another image section.
constexpr UINT UM_PREVIEWAREACHANGED_SECTIONCHOSEN = WM_USER + 0x42;
// The user chose another endorser stamp.
constexpr UINT UM_PREVIEWAREACHANGED_STAMPCHOSEN = WM_USER + 0x43;
// The current section's rectangle changes during a drag.
constexpr UINT UM_PREVIEWAREACHANGED_SECTIONDRAGGED = WM_USER + 0x44;
// The current endorser position changes during a drag, or a stamp is about
// to be placed.
constexpr UINT UM_PREVIEWAREACHANGED_STAMPDRAGGED = WM_USER + 0x45;
// The current section became final or was taken off the page.
constexpr UINT UM_PREVIEWAREACHANGED_SECTIONDONE = WM_USER + 0x48;
// The current endorser entry became final, was taken off the page or got a
// new text.
constexpr UINT UM_PREVIEWAREACHANGED_STAMPDONE = WM_USER + 0x49;

// UM_PREVIEWFRAMECHANGED: two codes; both select the user-defined document
// size, then act as UM_PREVIEWAREACHANGED.
// The reading frame changes during a drag.
constexpr UINT UM_PREVIEWFRAMECHANGED_DRAGGED = WM_USER + 0x4A;
// The reading frame is final (also sent by the main dialog itself after a
// preview scan that detected the document size).
constexpr UINT UM_PREVIEWFRAMECHANGED_DONE = WM_USER + 0x4B;

// Send: the preview's outermost redraw starts (disable Scan, Preview and
// both Close buttons) and ended (enable them again).
constexpr UINT UM_DISABLECTRLS = WM_USER + 0x4C;
constexpr UINT UM_ENABLECTRLS = WM_USER + 0x4D;
// Send, by a settings-set button: the previous, the next set; the set of the
// slot in wParam (0 to 3); Tab (wParam 1 with Shift held).
constexpr UINT UM_BTNPREV = WM_USER + 0x50;
constexpr UINT UM_BTNNEXT = WM_USER + 0x51;
constexpr UINT UM_BTNCLICKED = WM_USER + 0x54;
constexpr UINT UM_BTNTAB = WM_USER + 0x55;
// Send, lParam the new root profile path (260 characters): a device search
// changed the first device.
constexpr UINT UM_SCANNERREFRESHED = WM_USER + 0x80;

// ---- To the preview dialog (only while it is open)

// Send: show and edit the image sections; answers 1.
constexpr UINT UM_PV_AREACHANGED = WM_USER + 0x5E;
// Send: show and edit the endorser stamps; answers 0 (and does nothing)
// while the canvas is drawing or moving a box, else 1.
constexpr UINT UM_PV_STAMPCHANGED = WM_USER + 0x5F;
// Send: show and edit the reading frame; answers 1.
constexpr UINT UM_PV_READRECTCHANGED = WM_USER + 0x60;
// Post, wParam the orientation flag of the preview parameters.
constexpr UINT UM_PV_ROTATE = WM_USER + 0x61;
// Post: filter the view again (preview codes 2, 3 and 6).
constexpr UINT UM_PV_REDRAWVIEW = WM_USER + 0x62;
// Post: recompute the current image area and its filtered image (code 5 and
// every other code).
constexpr UINT UM_PV_REDRAWAREA = WM_USER + 0x63;
// Send: apply the zoom list's selection.
constexpr UINT UM_PV_ZOOM = WM_USER + 0x64;
// Send, by the canvas before it fits itself: recompute its top offset.
constexpr UINT UM_PV_RESIZED = WM_USER + 0x72;

// ---- To a dialog page

// Send, by a caption combo after painting or a focus change: its parent sets
// the highlight of the caption beside it.
constexpr UINT UM_FOCUSMARK = WM_USER + 0x100;

inline constexpr bool IsPreviewAreaChanged(UINT code) {
  return (code >= UM_PREVIEWAREACHANGED_SECTIONCHOSEN && code <= UM_PREVIEWAREACHANGED_STAMPDRAGGED) ||
         code == UM_PREVIEWAREACHANGED_SECTIONDONE || code == UM_PREVIEWAREACHANGED_STAMPDONE;
}
inline constexpr bool IsPreviewFrameChanged(UINT code) {
  return code == UM_PREVIEWFRAMECHANGED_DRAGGED || code == UM_PREVIEWFRAMECHANGED_DONE;
}

// The name every code goes by (the six and the two share theirs), and
// whether it is posted rather than sent.
struct WindowMessageName {
  UINT code;
  const char* name;
  bool posted;
};
inline constexpr WindowMessageName kWindowMessageNames[] = {
    {UM_UPDATEMAINCTRLS, "UM_UPDATEMAINCTRLS", false},
    {UM_SETTINGCHANGED, "UM_SETTINGCHANGED", false},
    {UM_AREACHANGED, "UM_AREACHANGED", false},
    {UM_REFRESHPREVIEW, "UM_REFRESHPREVIEW", false},
    {UM_REBUILDSUMMARY, "UM_REBUILDSUMMARY", false},
    {UM_DOCSIZELISTCHANGED, "UM_DOCSIZELISTCHANGED", false},
    {UM_MODELISTCHANGED, "UM_MODELISTCHANGED", false},
    {UM_SBFOCUS, "UM_SBFOCUS", false},
    {UM_MODEDELETED, "UM_MODEDELETED", false},
    {UM_CLOSEPREVIEW, "UM_CLOSEPREVIEW", true},
    {UM_PREVIEWROTATED, "UM_PREVIEWROTATED", false},
    {UM_PREVIEWAREACHANGED_SECTIONCHOSEN, "UM_PREVIEWAREACHANGED", false},
    {UM_PREVIEWAREACHANGED_STAMPCHOSEN, "UM_PREVIEWAREACHANGED", false},
    {UM_PREVIEWAREACHANGED_SECTIONDRAGGED, "UM_PREVIEWAREACHANGED", false},
    {UM_PREVIEWAREACHANGED_STAMPDRAGGED, "UM_PREVIEWAREACHANGED", false},
    {UM_PREVIEWAREACHANGED_SECTIONDONE, "UM_PREVIEWAREACHANGED", false},
    {UM_PREVIEWAREACHANGED_STAMPDONE, "UM_PREVIEWAREACHANGED", false},
    {UM_PREVIEWFRAMECHANGED_DRAGGED, "UM_PREVIEWFRAMECHANGED", false},
    {UM_PREVIEWFRAMECHANGED_DONE, "UM_PREVIEWFRAMECHANGED", false},
    {UM_DISABLECTRLS, "UM_DISABLECTRLS", false},
    {UM_ENABLECTRLS, "UM_ENABLECTRLS", false},
    {UM_BTNPREV, "UM_BTNPREV", false},
    {UM_BTNNEXT, "UM_BTNNEXT", false},
    {UM_BTNCLICKED, "UM_BTNCLICKED", false},
    {UM_BTNTAB, "UM_BTNTAB", false},
    {UM_PV_AREACHANGED, "UM_PV_AREACHANGED", false},
    {UM_PV_STAMPCHANGED, "UM_PV_STAMPCHANGED", false},
    {UM_PV_READRECTCHANGED, "UM_PV_READRECTCHANGED", false},
    {UM_PV_ROTATE, "UM_PV_ROTATE", true},
    {UM_PV_REDRAWVIEW, "UM_PV_REDRAWVIEW", true},
    {UM_PV_REDRAWAREA, "UM_PV_REDRAWAREA", true},
    {UM_PV_ZOOM, "UM_PV_ZOOM", false},
    {UM_PV_RESIZED, "UM_PV_RESIZED", false},
    {UM_SCANNERREFRESHED, "UM_SCANNERREFRESHED", false},
    {UM_FOCUSMARK, "UM_FOCUSMARK", false},
};

// The name of a code; null for one that is not a message of the program.
inline constexpr const char* WindowMessageNameOf(UINT code) {
  for (const WindowMessageName& m : kWindowMessageNames)
    if (m.code == code) return m.name;
  return nullptr;
}

// ---- Records

// lParam of UM_SETTINGCHANGED, valid only while the message is sent.
struct SettingChange {
  const char* rowKey;     // the summary row to update
  const char* valueText;  // the new value as the summary shows it
};

// lParam of UM_AREACHANGED.
struct AreaChange {
  std::int32_t widthPixels;
  std::int32_t lengthPixels;
  std::int32_t composition;
};
static_assert(sizeof(AreaChange) == 12);

// Orientation flags of UM_PREVIEWROTATED, UM_PV_ROTATE and the preview
// parameters: the page turned clockwise by 0, 90, 180 and 270 degrees.
enum Orientation : int { kTurn0 = 1, kTurn90 = 2, kTurn180 = 4, kTurn270 = 8 };

// wParam of UM_REFRESHPREVIEW: what changed, by sender. Codes 2 to 5 also
// make the preview parameters read texts of disabled settings.
enum PreviewCode : int {
  kPreviewNothing = 0,    // a section switch in the preview
  kPreviewArea = 1,       // areas, positions, section enable, imprint kind, date, font, string, counters
  kPreviewGamma = 2,      // the gamma curve
  kPreviewQuality = 3,    // the image-quality detail settings (the dither pattern)
  kPreviewColour = 4,     // an imprint colour
  kPreviewAllTexts = 5,   // curve, pattern and colour texts
  kPreviewImage = 6,      // brightness, contrast, threshold, inversion, composition
  kPreviewSectionLook = 7 // a section's inversion, binary filters, dither, threshold
};
