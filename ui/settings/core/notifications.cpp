// The notices by which a page tells the main dialog that a setting changed:
// the summary row's new text, then, when asked, a preview refresh. Both are
// sent, so the change record may live on the stack.

#include "settings/dialog_base.h"

#include <string>

namespace {

constexpr std::size_t kKeyField = 256;

std::string KeyField(const char* spec, int n) {
  char field[kKeyField];
  TDialog2::GetListField(spec, field, sizeof field, n);
  return field;
}

}  // namespace

void TDialog2::SendChange(HWND receiver, const std::string& rowKey, const std::string& valueText, int previewCode) {
  const SettingChange change{rowKey.c_str(), valueText.c_str()};
  SendMessageA(receiver, UM_SETTINGCHANGED, 0, reinterpret_cast<LPARAM>(&change));
  if (previewCode != 0) SendMessageA(receiver, UM_REFRESHPREVIEW, static_cast<WPARAM>(previewCode), 0);
}

void TDialog2::NotifyListChanged(const char* keySpec, const char* valueText, int previewCode) {
  SendChange(context_.mainDialog, KeyField(keySpec, 0) + KeyField(keySpec, 1), valueText ? valueText : "",
             previewCode);
}

void TDialog2::NotifyIntChanged(const char* keySpec, int value, int previewCode) {
  const std::string key = KeyField(keySpec, 0);
  const KeyCaptions c = SummaryCaptions(key.c_str());
  SendChange(context_.mainDialog, key + KeyField(keySpec, 1), std::to_string(value) + c.second, previewCode);
}

void TDialog2::NotifyFlagChanged(const char* keySpec, int value, int previewCode, int) {
  const std::string key = KeyField(keySpec, 0);
  const KeyCaptions c = SummaryCaptions(key.c_str());
  SendChange(context_.mainDialog, key + KeyField(keySpec, 1), OnOffText(c, value), previewCode);
}

void TDialog2::NotifyListChangedTo(HWND receiver, const char* key, const char* valueText, int previewCode) {
  SendChange(receiver, key ? key : "", valueText ? valueText : "", previewCode);
}

void TDialog2::NotifyFlagChangedTo(HWND receiver, const char* key, int value, int previewCode, int) {
  const KeyCaptions c = SummaryCaptions(key ? key : "");
  SendChange(receiver, key ? key : "", OnOffText(c, value), previewCode);
}
