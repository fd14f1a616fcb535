// The program's private window messages: every code with its value, its
// name and its kind; sent codes run at once, posted ones wait in the queue.
#include <gtest/gtest.h>

#include "settings/window_messages.h"

#include "win32/messages.h"
#include "win32/testing.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The list as the program's windows agree on it.
struct Expected {
  UINT code;
  // Not unique: 0x442 to 0x445, 0x448 and 0x449 share one name, so a row is identified by its code
  // alone.
  const char* name;
  // True for a code that goes through the queue with PostMessageA, false for one that SendMessageA
  // delivers inside the call.
  bool posted;
} const kExpected[] = {
    {0x401, "UM_UPDATEMAINCTRLS", false},   {0x402, "UM_SETTINGCHANGED", false},
    {0x403, "UM_AREACHANGED", false},       {0x404, "UM_REFRESHPREVIEW", false},
    {0x405, "UM_REBUILDSUMMARY", false},    {0x406, "UM_DOCSIZELISTCHANGED", false},
    {0x407, "UM_MODELISTCHANGED", false},   {0x408, "UM_SBFOCUS", false},
    {0x410, "UM_MODEDELETED", false},       {0x440, "UM_CLOSEPREVIEW", true},
    {0x441, "UM_PREVIEWROTATED", false},    {0x442, "UM_PREVIEWAREACHANGED", false},
    {0x443, "UM_PREVIEWAREACHANGED", false}, {0x444, "UM_PREVIEWAREACHANGED", false},
    {0x445, "UM_PREVIEWAREACHANGED", false}, {0x448, "UM_PREVIEWAREACHANGED", false},
    {0x449, "UM_PREVIEWAREACHANGED", false}, {0x44A, "UM_PREVIEWFRAMECHANGED", false},
    {0x44B, "UM_PREVIEWFRAMECHANGED", false}, {0x44C, "UM_DISABLECTRLS", false},
    {0x44D, "UM_ENABLECTRLS", false},       {0x450, "UM_BTNPREV", false},
    {0x451, "UM_BTNNEXT", false},           {0x454, "UM_BTNCLICKED", false},
    {0x455, "UM_BTNTAB", false},            {0x45E, "UM_PV_AREACHANGED", false},
    {0x45F, "UM_PV_STAMPCHANGED", false},   {0x460, "UM_PV_READRECTCHANGED", false},
    {0x461, "UM_PV_ROTATE", true},          {0x462, "UM_PV_REDRAWVIEW", true},
    {0x463, "UM_PV_REDRAWAREA", true},      {0x464, "UM_PV_ZOOM", false},
    {0x472, "UM_PV_RESIZED", false},        {0x480, "UM_SCANNERREFRESHED", false},
    {0x500, "UM_FOCUSMARK", false},
};

TEST(WindowMessages, EveryCodeHasItsValueNameAndKind) {
  // A message added to the table needs a row in kExpected too, or the test stops here before any
  // row is compared.
  ASSERT_EQ(std::size(kWindowMessageNames), std::size(kExpected));
  std::set<UINT> codes;
  for (const Expected& e : kExpected) {
    // A failure prints the code in decimal: 0x442 appears as 1090.
    SCOPED_TRACE(e.code);
    ASSERT_NE(WindowMessageNameOf(e.code), nullptr);
    EXPECT_STREQ(WindowMessageNameOf(e.code), e.name);
    // Stays false when no entry has the code, so a missing entry would look like a sent one; the
    // name lookup above has to come first.
    bool posted = false;
    for (const WindowMessageName& m : kWindowMessageNames)
      if (m.code == e.code) posted = m.posted;
    EXPECT_EQ(posted, e.posted);
    EXPECT_TRUE(codes.insert(e.code).second) << "a code given twice";
    // Nothing in the bridge's range.
    EXPECT_FALSE(e.code >= 0x420 && e.code <= 0x43A);
  }
  // A code without an entry gives null: 0x409 lies in the gap after 0x408, 0x420 is where the
  // bridge's range starts.
  EXPECT_EQ(WindowMessageNameOf(0x409), nullptr);
  EXPECT_EQ(WindowMessageNameOf(0x420), nullptr);
}

TEST(WindowMessages, TheNamedCodes) {
  EXPECT_EQ(UM_SETTINGCHANGED, 0x402u);
  EXPECT_EQ(UM_REFRESHPREVIEW, 0x404u);
  EXPECT_EQ(UM_CLOSEPREVIEW, 0x440u);
  EXPECT_EQ(UM_PREVIEWAREACHANGED_SECTIONCHOSEN, 0x442u);
  EXPECT_EQ(UM_PREVIEWAREACHANGED_STAMPCHOSEN, 0x443u);
  EXPECT_EQ(UM_PREVIEWAREACHANGED_SECTIONDRAGGED, 0x444u);
  EXPECT_EQ(UM_PREVIEWAREACHANGED_STAMPDRAGGED, 0x445u);
  EXPECT_EQ(UM_PREVIEWAREACHANGED_SECTIONDONE, 0x448u);
  EXPECT_EQ(UM_PREVIEWAREACHANGED_STAMPDONE, 0x449u);
  EXPECT_EQ(UM_PREVIEWFRAMECHANGED_DRAGGED, 0x44Au);
  EXPECT_EQ(UM_PREVIEWFRAMECHANGED_DONE, 0x44Bu);
  EXPECT_EQ(UM_PV_ROTATE, 0x461u);
  EXPECT_EQ(UM_FOCUSMARK, 0x500u);
  // The sweep includes the gaps between the codes. 0x446 and 0x447 have no name, so a plain range
  // test from 0x442 to 0x449 in IsPreviewAreaChanged would fail here. A null name makes the
  // expected value false.
  for (UINT code = 0x400; code <= 0x500; ++code) {
    const char* name = WindowMessageNameOf(code);
    EXPECT_EQ(IsPreviewAreaChanged(code), name && std::strcmp(name, "UM_PREVIEWAREACHANGED") == 0) << code;
    EXPECT_EQ(IsPreviewFrameChanged(code), name && std::strcmp(name, "UM_PREVIEWFRAMECHANGED") == 0) << code;
  }
  // The orientation flags: a bit per quarter turn.
  EXPECT_EQ(kTurn0 | kTurn90 | kTurn180 | kTurn270, 15);
  EXPECT_EQ(kTurn90, 2);
  EXPECT_EQ(kTurn270, 8);
}

// A send runs the procedure inside the call; a post only when the queue is
// emptied.
std::vector<UINT> g_seen;
// Records whatever arrives, in order of arrival. The 1 lets the sender tell that this procedure
// answered, since an undelivered send gives 0.
LRESULT CALLBACK Record(HWND, UINT message, WPARAM, LPARAM) {
  g_seen.push_back(message);
  return 1;
}

TEST(WindowMessages, SentCodesRunAtOncePostedOnesWait) {
  w32test::UseTemporaryRoot();
  // The list is global and compared exactly, so entries left from an earlier run would break the
  // comparison.
  g_seen.clear();
  HWND w = w32test::CreateTestWindow(Record);
  ASSERT_NE(w, nullptr);
  for (const WindowMessageName& m : kWindowMessageNames) {
    // Both kinds are mixed in table order: 0x440 is posted before 0x441 is sent, yet must not be
    // recorded until the queue is emptied.
    if (m.posted)
      ASSERT_TRUE(PostMessageA(w, m.code, 0, 0));
    else
      EXPECT_EQ(SendMessageA(w, m.code, 0, 0), 1);
  }
  std::vector<UINT> sent, posted;
  for (const WindowMessageName& m : kWindowMessageNames) (m.posted ? posted : sent).push_back(m.code);
  // Compared before the queue is read; a posted code in the list would mean that the post ran at
  // once.
  EXPECT_EQ(g_seen, sent);
  g_seen.clear();
  // PeekMessageA returns false on an empty queue, which ends the loop, where GetMessageA would
  // block. Posted codes come out in the order they went in.
  MSG msg;
  while (PeekMessageA(&msg, w, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(g_seen, posted);
  w32test::DestroyTestWindow(w);
  w32test::ResetSettings();
}

}  // namespace
