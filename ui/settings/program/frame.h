// The program's main frame: an invisible window that owns the main settings
// dialog, completes the handshake with the bridge and handles the bridge's
// notices.
#pragma once

#include "window_layer.h"

#include <QWidget>

#include <functional>
#include <memory>

class TZorbelDlgClient;
struct SettingsContext;

class TSDIDecFrame : public QWidget, public WindowHost {
 public:
  // Creates the main settings dialog (template 2102, the resource module, the
  // root profile) and reads the current settings set's file.
  explicit TSDIDecFrame(SettingsContext& context);
  ~TSDIDecFrame() override;

  // Steps 1-7 of the frame's set-up; false when the handshake file cannot be
  // written.
  bool SetupWindow();

  TZorbelDlgClient* client() const { return client_.get(); }
  HWND oldParent() const { return oldParent_; }
  const char* settingsFile() const { return settingsFile_; }
  // True once the frame was destroyed by a close.
  bool closed() const { return closed_; }

  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;

  LRESULT EvD2EClose();
  LRESULT EvShowProgress(WPARAM owner, LPARAM pages);
  LRESULT EvCloseProgress();
  LRESULT EvEndOfScan();
  LRESULT EvSetProgress(WPARAM value, LPARAM page);
  LRESULT EvOpenWaiting(WPARAM variant);
  LRESULT EvOpenWaitingNC(WPARAM variant);
  LRESULT EvCloseWaiting();
  LRESULT EvErrorShown();
  LRESULT EvKickError();
  LRESULT EvTopmost();

  // The template a waiting notice would open (with cancel button or without).
  static int WaitingTemplate(bool withCancel, WPARAM variant, const char* model);

  // Closes as on D2E_CLOSE once nothing is busy (the bridge went away).
  void CloseWhenIdle();

  // Runs from the loop after the frame closed (the program ends its run).
  std::function<void()> onClosed;

 private:
  void ActivateClient();
  // The owner of a report's box: the program's active window, else the client.
  HWND ActiveOwner() const;
  void Finish();
  static void DeleteWhenNoModalRuns(QWidget* client, std::function<void()> then);
  // Closes and deletes the open notice dialogs (the frame's own close).
  void CloseNotices();
  template <class Dialog>
  LRESULT OpenWaiting(bool withCancel, WPARAM variant);

  SettingsContext& context_;
  std::unique_ptr<TZorbelDlgClient> client_;
  HWND oldParent_ = nullptr;
  char settingsFile_[256] = {};
  bool closed_ = false;
  bool closePending_ = false;
};
