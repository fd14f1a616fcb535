// A tab page of the main dialog in its Detail layout on the offscreen
// platform, on copies of the installed templates with the English library:
// its controls worked with Qt Test's mouse and keys, what it tells the main
// dialog seen by a recording window that passes every message on, and the
// mode file the main dialog then writes read back.
#pragma once

#include "set_row_fixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTest>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

namespace shelltest {

// One message the page sent to the main dialog.
struct Notice {
  UINT message;
  WPARAM wParam;
  std::string key;    // UM_SETTINGCHANGED: the row key
  std::string value;  // and its text
  int area[3] = {};   // UM_AREACHANGED: width, length (pixels), composition
};

inline std::vector<Notice>& Notices() {
  static std::vector<Notice> notices;
  return notices;
}
inline HWND& RealMain() {
  static HWND main = nullptr;
  return main;
}

// Records what reaches it and passes it on to the main dialog.
inline LRESULT CALLBACK Recorder(HWND, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message >= WM_USER && message < WM_USER + 0x200) {
    Notice n{message, wParam, {}, {}};
    if (message == UM_SETTINGCHANGED && lParam) {
      const auto* change = reinterpret_cast<const SettingChange*>(lParam);
      n.key = change->rowKey ? change->rowKey : "";
      n.value = change->valueText ? change->valueText : "";
    }
    if (message == UM_AREACHANGED && lParam) std::memcpy(n.area, reinterpret_cast<const int*>(lParam), sizeof n.area);
    Notices().push_back(n);
  }
  return SendMessageA(RealMain(), message, wParam, lParam);
}

template <class Page>
class PageTest : public SetRowTest {
 protected:
  void SetUp() override {
    SetRowTest::SetUp();
    Notices().clear();
    w32test::ClearMessageBoxLog();
  }
  void TearDown() override {
    if (recorder_) w32test::DestroyTestWindow(recorder_);
    SetRowTest::TearDown();
  }
  void Key(int set, const char* section, const char* key, const char* value) {
    ASSERT_TRUE(WritePrivateProfileStringA(section, key, value, ModeFile(set).c_str()));
    WritePrivateProfileStringA(nullptr, nullptr, nullptr, ModeFile(set).c_str());
  }
  // The main dialog in Detail on the page of that kind, with the recorder
  // between the page and the main dialog. edit: changes to the mode file
  // first.
  Page& OpenPage(int kind, const std::function<void()>& edit = nullptr) {
    // A case may open the page more than once.
    if (recorder_) w32test::DestroyTestWindow(recorder_);
    recorder_ = nullptr;
    dialog_.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    WriteRoot(1, 0);
    if (edit) edit();
    TZorbelDlgClient& d = Open();
    Command(1065);
    EXPECT_EQ(d.Layout(), kDetailLayout);
    for (int tab = 0; tab < d.tabCount; ++tab)
      if (d.tabKind(tab) == kind) ControlAs<QTabWidget>(1120)->setCurrentIndex(tab);
    auto* page = dynamic_cast<Page*>(d.CurrentPage());
    EXPECT_NE(page, nullptr);
    RealMain() = d.hwnd();
    recorder_ = w32test::CreateTestWindow(&Recorder);
    context_->mainDialog = recorder_;
    Notices().clear();
    return *page;
  }
  Page& page() { return *dynamic_cast<Page*>(dialog_->CurrentPage()); }
  template <class T = QWidget>
  T* PageControl(int id) {
    return qobject_cast<T*>(FindControl(&page(), id));
  }
  // Replaces an edit's text by typing, as a person does.
  void Type(int id, const char* text) {
    auto* edit = PageControl<QLineEdit>(id);
    ASSERT_NE(edit, nullptr);
    edit->setFocus(Qt::MouseFocusReason);
    edit->selectAll();
    QTest::keyClicks(edit, text);
  }
  std::string Text(int id) { return PageControl<QLineEdit>(id)->text().toStdString(); }
  // A click of the button; a box or a radio button clicked on its mark.
  void Click(int id) {
    auto* b = PageControl<QAbstractButton>(id);
    ASSERT_NE(b, nullptr);
    if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b))
      QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(8, b->height() / 2));
    else
      QTest::mouseClick(b, Qt::LeftButton);
  }
  // The main dialog's summary of the set.
  std::string Summary() { return ControlAs<QPlainTextEdit>(1147)->toPlainText().toStdString(); }
  std::size_t Count(UINT message, WPARAM wParam) const {
    std::size_t n = 0;
    for (const Notice& x : Notices()) n += x.message == message && x.wParam == wParam;
    return n;
  }
  std::size_t Changes(const std::string& key) const {
    std::size_t n = 0;
    for (const Notice& x : Notices()) n += x.message == UM_SETTINGCHANGED && x.key == key;
    return n;
  }
  // The mode file as the main dialog writes it.
  testini::Sections Saved() {
    dialog_->SaveCurrentItems();
    return testini::Read(w32::HostPath(ModeFile(0)));
  }
  // A drag of the bar to position: pressed, moved, released.
  void DragTo(int barId, int position, bool release) {
    auto* bar = PageControl<QScrollBar>(barId);
    bar->setSliderDown(true);
    bar->setSliderPosition(position);
    bar->triggerAction(QAbstractSlider::SliderMove);
    if (release) bar->setSliderDown(false);
  }

  // One control of the page's template: its class, what a person does with
  // it and how the page shows it reached its handler (act null: shown
  // only).
  struct ControlRow {
    int id;
    std::function<bool(QWidget*)> cls;
    std::function<void()> act;
    std::function<bool()> reached;
  };
  void CheckControls(const std::vector<ControlRow>& rows) {
    for (const ControlRow& r : rows) {
      SCOPED_TRACE(r.id);
      QWidget* w = FindControl(&page(), r.id);
      ASSERT_NE(w, nullptr);
      EXPECT_TRUE(r.cls(w)) << w->metaObject()->className();
      if (!r.act) continue;
      ASSERT_TRUE(w->isEnabled());
      Notices().clear();
      r.act();
      EXPECT_TRUE(r.reached());
    }
  }
  // The mouse entering each control shows its hint string in the main
  // dialog's hint line.
  void CheckHints(std::initializer_list<std::pair<int, UINT>> hints) {
    auto* line = ControlAs<QLabel>(1014);
    ASSERT_NE(line, nullptr);
    char expected[256];
    for (auto [id, string] : hints) {
      SCOPED_TRACE(id);
      QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
      QApplication::sendEvent(PageControl(id), &enter);
      LoadModelString(module_, string, expected, sizeof expected);
      EXPECT_NE(expected[0], '\0');
      EXPECT_EQ(line->text().toStdString(), expected);
    }
  }

  HWND recorder_ = nullptr;
};

}  // namespace shelltest
