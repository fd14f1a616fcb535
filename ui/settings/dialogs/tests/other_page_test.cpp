// The other page in the main dialog's Detail layout on the offscreen
// platform (the family's templates offer the scanner's imprinter): the
// switch and the text edit worked with Qt Test's mouse and keys, what the
// page tells the main dialog, and the [RealEndorser] keys the main dialog
// then writes read back.

#include "page_fixture.h"

#include "controls.h"
#include "other_page.h"

#include <QClipboard>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QRadioButton>

#include <functional>
#include <string>

namespace shelltest {
namespace {

class OtherPage : public PageTest<TTabOther> {
 protected:
  TTabOther& OpenPage(const std::function<void()>& edit = nullptr) { return PageTest::OpenPage(kOtherPage, edit); }
  void Click(int id) { QTest::mouseClick(PageControl<QRadioButton>(id), Qt::LeftButton, {}, QPoint(8, 8)); }
  TMyEdit* Edit() { return dynamic_cast<TMyEdit*>(PageControl(1404)); }
  testini::Keys Imprinter() { return Saved()["RealEndorser"]; }
};

TEST_F(OtherPage, EveryControlHasItsClassAndReachesItsHandler) {
  OpenPage();
  RealEndorserSetting& r = context_->model.RealEndorser;
  auto edit = [](QWidget* w) {
    auto* e = dynamic_cast<TMyEdit*>(w);
    return e && e->InputType == 100;
  };
  auto radio = [](QWidget* w) { return qobject_cast<QRadioButton*>(w) != nullptr; };
  std::size_t rebuilds = 0;
  auto rebuilt = [&] { return Count(UM_REBUILDSUMMARY, 0) == 1 && ++rebuilds > 0; };
  // Off at first: the text cannot be typed.
  ASSERT_TRUE(PageControl<QRadioButton>(1406)->isChecked());
  ASSERT_FALSE(PageControl(1404)->isEnabled());
  CheckControls({
      {1407, radio, [&] { Click(1407); }, [&] { return r.atEnd == 1 && Edit()->isEnabled() && rebuilt(); }},
      // Each change of the text is told as "String", with no preview refresh.
      {1404, edit, [&] { Type(1404, "ab 1"); },
       [&] {
         std::size_t refreshes = 0;
         for (const Notice& n : Notices()) refreshes += n.message == UM_REFRESHPREVIEW;
         return Text(1404) == "AB 1" && r.text && *r.text == "AB 1" && Changes("String") == 4 &&
                Notices().back().value == "AB 1" && refreshes == 0;
       }},
      {1406, radio, [&] { Click(1406); }, [&] { return r.atEnd == 0 && !Edit()->isEnabled() && rebuilt(); }},
  });
  EXPECT_EQ(rebuilds, 2u);
  // The edit lies above the imprinter's frame, so a click reaches it.
  for (int id : {1404, 1406, 1407}) {
    QWidget* w = PageControl(id);
    EXPECT_EQ(page().childAt(w->geometry().center()), w) << id;
  }
  const testini::Keys saved = Imprinter();
  EXPECT_EQ(saved.at("CurrentEnd"), "0");
  EXPECT_EQ(saved.at("CurrentStr"), "\"AB 1\"");
}

TEST_F(OtherPage, TheTextLimitComesFromMaxCharactersWithinOneTo256Else19) {
  const struct {
    const char* value;  // null: no key
    int limit;
  } cases[] = {{"0", 19}, {"257", 19}, {nullptr, 19}, {"", 19}, {"x", 19}, {"256", 256}, {"1", 1}, {"7", 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(none)");
    OpenPage([&] {
      ASSERT_TRUE(WritePrivateProfileStringA("RealEndorser", "MaxCharacters", c.value, ModeFile(0).c_str()));
      Key(0, "RealEndorser", "CurrentEnd", "1");
    });
    EXPECT_EQ(Edit()->maxLength(), c.limit);
    // Typed beyond it, the text stops at the limit.
    Type(1404, std::string(300, 'A').c_str());
    EXPECT_EQ(Text(1404).size(), static_cast<std::size_t>(c.limit));
    EXPECT_EQ(Imprinter().at("CurrentStr"), "\"" + std::string(c.limit, 'A') + "\"");
  }
}

TEST_F(OtherPage, PastedLowerCaseTurnsUpperWithTheCaretKeptAndRefusedCharactersDropped) {
  OpenPage([&] {
    Key(0, "RealEndorser", "CurrentEnd", "1");
    Key(0, "RealEndorser", "CurrentStr", "\"AB\"");
  });
  TMyEdit* edit = Edit();
  ASSERT_EQ(Text(1404), "AB");
  edit->setFocus();
  edit->setCursorPosition(1);
  QGuiApplication::clipboard()->setText("x-y!\nz");
  w32test::ClearBeepLog();
  QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(Text(1404), "AX-YZB");
  EXPECT_EQ(edit->cursorPosition(), 5);
  EXPECT_EQ(w32test::BeepLog().size(), 1u) << "the refused \"!\"";
  EXPECT_EQ(*context_->model.RealEndorser.text, "AX-YZB");
  // Lower case that reaches the edit another way is turned too, with the
  // caret and the selection where they were.
  edit->setSelection(2, 2);
  edit->insert("q");
  EXPECT_EQ(Text(1404), "AXQZB");
  EXPECT_EQ(edit->cursorPosition(), 3);
  edit->setSelection(4, -3);
  edit->insert("w");
  EXPECT_EQ(Text(1404), "AWB");
  EXPECT_EQ(*context_->model.RealEndorser.text, "AWB");
  EXPECT_EQ(Imprinter().at("CurrentStr"), "\"AWB\"");
}

TEST_F(OtherPage, TypedCharactersOutsideTheAvailableOnesBeepAndStayOut) {
  OpenPage([&] { Key(0, "RealEndorser", "CurrentEnd", "1"); });
  w32test::ClearBeepLog();
  Type(1404, "abc-12!3");
  EXPECT_EQ(Text(1404), "ABC-123");
  EXPECT_EQ(w32test::BeepLog().size(), 1u);
  EXPECT_EQ(Imprinter().at("CurrentStr"), "\"ABC-123\"");
}

TEST_F(OtherPage, WithTheImprinterNotEnabledEverythingIsDisabledAndNoLimitIsRead) {
  for (const char* enable : {"0", "2", ""}) {
    SCOPED_TRACE(enable);
    OpenPage([&] {
      Key(0, "RealEndorser", "Enable", enable);
      Key(0, "RealEndorser", "CurrentEnd", "1");
      Key(0, "RealEndorser", "MaxCharacters", "5");
    });
    for (int id : {1404, 1406, 1407}) EXPECT_FALSE(PageControl(id)->isEnabled()) << id;
    EXPECT_EQ(Edit()->maxLength(), 256) << "the edit's own limit";
    EXPECT_FALSE(Edit()->AllowedChars.has_value());
    // A click that reaches the page anyway changes nothing but the summary.
    SendMessageA(page().hwnd(), WM_COMMAND, CommandWord(1406, kNoticeClicked), 0);
    EXPECT_EQ(Count(UM_REBUILDSUMMARY, 0), 1u);
    EXPECT_EQ(context_->model.RealEndorser.atEnd, 0);
    EXPECT_EQ(Imprinter().at("CurrentEnd"), "1") << "not written";
  }
}

TEST_F(OtherPage, OffKeepsTheTextAndDisablesTheEditAndEachSwitchRebuildsTheSummary) {
  OpenPage([&] { Key(0, "RealEndorser", "CurrentEnd", "1"); });
  Type(1404, "NO 7");
  Notices().clear();
  Click(1406);
  EXPECT_FALSE(Edit()->isEnabled());
  EXPECT_EQ(Text(1404), "NO 7");
  EXPECT_EQ(Count(UM_REBUILDSUMMARY, 0), 1u);
  testini::Keys saved = Imprinter();
  EXPECT_EQ(saved.at("CurrentEnd"), "0");
  EXPECT_EQ(saved.at("CurrentStr"), "\"NO 7\"");
  Click(1407);
  EXPECT_TRUE(Edit()->isEnabled());
  EXPECT_EQ(Count(UM_REBUILDSUMMARY, 0), 2u);
  // Neither checked (as a program may leave them): off.
  auto* on = PageControl<QRadioButton>(1407);
  on->setAutoExclusive(false);
  on->setChecked(false);
  on->setAutoExclusive(true);
  ASSERT_FALSE(PageControl<QRadioButton>(1406)->isChecked());
  SendMessageA(page().hwnd(), WM_COMMAND, CommandWord(1407, kNoticeClicked), 0);
  EXPECT_TRUE(PageControl<QRadioButton>(1406)->isChecked());
  EXPECT_FALSE(Edit()->isEnabled());
  EXPECT_EQ(Count(UM_REBUILDSUMMARY, 0), 3u);
  saved = Imprinter();
  EXPECT_EQ(saved.at("CurrentEnd"), "0");
  EXPECT_EQ(saved.at("CurrentStr"), "\"NO 7\"");
}

TEST_F(OtherPage, TheLetterAndTheFocusGoToTheCheckedSwitch) {
  TTabOther& p = OpenPage();
  auto alt = [](char letter) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(Qt::Key_A + (letter - 'A')), Qt::AltModifier);
  };
  char letters[16] = {};
  LoadResourceString(module_, TTabOther::kLettersString, letters, sizeof letters);
  ASSERT_EQ(std::strlen(letters), 1u);
  Control(1016)->setFocus();
  alt(letters[0]);
  EXPECT_EQ(FocusId(), 1406);
  p.FocusPage(1);
  EXPECT_EQ(FocusId(), 1406);
  Click(1407);
  Control(1016)->setFocus();
  alt(letters[0]);
  EXPECT_EQ(FocusId(), 1407);
  p.FocusPage(1);
  EXPECT_EQ(FocusId(), 1404);
  p.FocusPage(0);
  EXPECT_EQ(FocusId(), 1407);
  EXPECT_EQ(Imprinter().at("CurrentEnd"), "1");
}

TEST_F(OtherPage, TheHintOfTheControlUnderTheMouse) {
  OpenPage();
  CheckHints({{1406, 7129u}, {1407, 7127u}, {1404, 7128u}});
}

}  // namespace
}  // namespace shelltest
