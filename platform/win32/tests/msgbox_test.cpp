#include <gtest/gtest.h>

#include <win32.h>
#include <win32/testing.h>

namespace {

class MessageBoxes : public ::testing::Test {
 protected:
  void SetUp() override { w32test::ClearMessageBoxLog(); }
  void TearDown() override {
    w32test::ClearMessageBoxAnswers();
    w32test::ResetSettings();
  }
};

TEST_F(MessageBoxes, AnswerFollowsTheSetting) {
  struct Case {
    const char* answer;
    UINT type;
    int expected;
  } cases[] = {
      {"default", MB_OK, IDOK},
      {"default", MB_YESNO, IDYES},
      {"default", MB_YESNO | MB_DEFBUTTON2, IDNO},
      {"default", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {"default", MB_OKCANCEL | MB_DEFBUTTON3, IDOK},  // no third button: the first
      {"no", MB_YESNO, IDNO},
      {"cancel", MB_OKCANCEL | MB_ICONSTOP, IDCANCEL},
      {"cancel", MB_OK, IDOK},  // the box has no such button
      {"4", MB_RETRYCANCEL, IDRETRY},
      {"ignore", MB_ABORTRETRYIGNORE, IDIGNORE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.answer) + " " + std::to_string(c.type));
    w32test::SetSetting("messagebox_answer", c.answer);
    EXPECT_EQ(MessageBox(nullptr, "text", "caption", c.type), c.expected);
  }
}

TEST_F(MessageBoxes, EveryBoxIsRecorded) {
  MessageBox(nullptr, "C:\\profile.ini", "RootProfile Read ERR", MB_OK | MB_ICONEXCLAMATION);
  MessageBoxEx(nullptr, nullptr, "TWAIN Driver Ver.2", MB_OK, 0x0409);
  auto log = w32test::MessageBoxLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].text, "C:\\profile.ini");
  EXPECT_EQ(log[0].caption, "RootProfile Read ERR");
  EXPECT_EQ(log[0].flags, MB_OK | MB_ICONEXCLAMATION);
  EXPECT_EQ(log[0].answer, IDOK);
  EXPECT_EQ(log[1].text, "");
  EXPECT_EQ(log[1].caption, "TWAIN Driver Ver.2");
}

TEST_F(MessageBoxes, QueuedAnswersComeFirstThenTheSetting) {
  w32test::SetSetting("messagebox_answer", "no");
  w32test::QueueMessageBoxAnswers({IDCANCEL, IDYES, IDRETRY});
  int answers[4];
  for (int& a : answers) a = MessageBox(nullptr, "text", "caption", MB_YESNOCANCEL);
  EXPECT_EQ(answers[0], IDCANCEL);
  EXPECT_EQ(answers[1], IDYES);
  EXPECT_EQ(answers[2], IDRETRY);  // given as queued
  EXPECT_EQ(answers[3], IDNO);     // the queue is spent: the setting answers
  auto log = w32test::MessageBoxLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].answer, IDCANCEL);
  EXPECT_EQ(log[3].answer, IDNO);
}

TEST_F(MessageBoxes, AnEmptyQueueLeavesTheSettingInForce) {
  w32test::QueueMessageBoxAnswers({});
  w32test::SetSetting("messagebox_answer", "cancel");
  EXPECT_EQ(MessageBoxEx(nullptr, "a", "b", MB_OKCANCEL, 0), IDCANCEL);
  w32test::QueueMessageBoxAnswers({IDOK});
  w32test::ClearMessageBoxAnswers();
  EXPECT_EQ(MessageBoxEx(nullptr, "a", "b", MB_OKCANCEL, 0), IDCANCEL);
}

}  // namespace
