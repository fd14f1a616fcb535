// The Qt dialog base of every dialog of the settings program: a QDialog over
// the core's non-Qt TDialog2 (fields, profile access, units, limits), which
// owns a window id of the layer (WindowHost) for its whole life.
#pragma once

#include "window_layer.h"

#include "settings/dialog_base.h"

#include <QDialog>

class TDialog2Qt : public QDialog, public TDialog2, public WindowHost {
 public:
  // The parent (may be null), the template id in the resource module, the
  // profile path (copied, at most 260 characters; null: empty).
  TDialog2Qt(SettingsContext& context, QWidget* parent, int templateId, const char* profilePath, HMODULE module);
  TDialog2Qt(SettingsContext& context, QWidget* parent, int templateId, HMODULE module);
  ~TDialog2Qt() override;

  int templateId() const { return templateId_; }
  HMODULE module() const { return module_; }

  // Builds the dialog's window once (EvInitDialog then runs); false when it
  // cannot be built.
  bool Create();
  // After the window exists: here nothing beyond OWL's own (the palette is
  // realised by Qt); answers false when the window does not exist.
  virtual bool EvInitDialog();

  // The dialog's own virtual operations; the pages override them.
  virtual void FocusPage(int which);
  virtual void HandleMnemonic(char letter, bool forward);
  virtual void MainSelChanged(int code);
  virtual void AreaChanged(int code);
  virtual bool CommitPage();

  // Raises the busy counter for its scope.
  class Busy {
   public:
    explicit Busy(TDialog2& dialog) : dialog_(dialog) { ++dialog_.busy; }
    ~Busy() { --dialog_.busy; }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

   private:
    TDialog2& dialog_;
  };

 protected:
  bool created() const { return created_; }

 private:
  int templateId_;
  HMODULE module_;
  bool created_ = false;
};
