// The control binding on the recording fake of the dialog items: the table of
// cases, once in the "C" locale and once in a locale that writes decimal
// commas.
#include "binding_table.h"
#include "comma_locale.h"
#include "core_fixture.h"

#include <string>
#include <vector>

namespace {

using coretest::CoreTest;

const HWND kPage = reinterpret_cast<HWND>(0x30);

// Reads the fake's records.
class FakeProbe : public bindingtest::Probe {
 public:
  explicit FakeProbe(FakeDialogItems& items) : items_(items) {}
  std::string Text(int id) override { return items_.at(kPage, id).text; }
  bool Enabled(int id) override { return items_.at(kPage, id).enabled; }
  std::vector<std::string> Entries(int id) override { return items_.at(kPage, id).entries; }
  int Selected(int id) override { return items_.at(kPage, id).selected; }
  int Check(int id) override { return items_.at(kPage, id).check; }
  Bar ScrollBar(int id) override {
    const FakeDialogItems::Item& i = items_.at(kPage, id);
    return {i.minimum, i.maximum, i.line, i.page, i.position};
  }
  void Type(int id, const std::string& text) override {
    FakeDialogItems::Item& i = items_.at(kPage, id);
    i.text = text;
  }
  void Click(int id, bool on) override { items_.at(kPage, id).check = on ? 1 : 0; }

 private:
  FakeDialogItems& items_;
};

class ControlBinding : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    context_->programTitle = "Settings";
    d_ = &Dialog(root_ + "/page.ini");
  }
  TDialog2* d_ = nullptr;
};

TEST_F(ControlBinding, TableOnTheFake) {
  FakeProbe probe(context_->fakeItems);
  bindingtest::RunTable(*d_, *context_, kPage, probe);
}

TEST_F(ControlBinding, TableWithACommaDecimalLocale) {
  w32test::CommaDecimalLocale comma(root_);
  if (!comma.active()) GTEST_SKIP() << "no locale with a decimal comma could be made";
  FakeProbe probe(context_->fakeItems);
  bindingtest::RunTable(*d_, *context_, kPage, probe);
}

// The binders' calls in order: a combo box is emptied entry by entry before
// it is filled, and a disabled one gets the empty text.
TEST_F(ControlBinding, ComboBoxIsEmptiedBeforeItIsFilled) {
  bindingtest::Model model(*context_);
  ListSetting list{};
  model.SetList(list, {"x", "y"}, 1);
  FakeDialogItems::Item& combo = context_->fakeItems.at(kPage, bindingtest::kCombo);
  combo.entries = {"old 1", "old 2", "old 3"};
  combo.selected = 0;
  combo.text = "old 1";
  d_->BindComboByMessage(kPage, bindingtest::kCombo, &list, 0, 0);
  EXPECT_EQ(combo.entries, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(combo.text, "y");
  // An index past the items selects nothing.
  list.current = 7;
  d_->BindComboByMessage(kPage, bindingtest::kCombo, &list, 0, 0);
  EXPECT_EQ(combo.selected, -1);
  list.current = 0;
  // A text that matches no caption leaves the index.
  combo.text = "z";
  d_->ReadComboIndexById(kPage, bindingtest::kCombo, &list);
  EXPECT_EQ(list.current, 0);
}

}  // namespace
