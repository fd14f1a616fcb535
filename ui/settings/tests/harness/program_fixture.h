// The settings program end to end, with this test process as the TWAIN
// application: the test source manager, the real data source loaded by path
// with the real controller, SCSI module and image library against the
// emulated scanner in this process (its bus log and state readable), and the
// real UI bridge starting the real settings program that seeding linked into
// the Windows directory, on the test's private X server (kesto_test(... QT
// XVFB)).
//
// The program is driven as a person drives it: windows found as the server
// maps them, controls clicked at their place (the template's geometry from
// the language library plus the window's place from xwininfo), keys and
// text through xdotool. Nothing reaches the program but X input and what the
// bridge and the data source send it. The application waits as a Linux
// application does: its callback only queues the DAT_NULL notices, and the
// test thread waits for them while the bridge's I/O thread serves the
// program's requests. Pages arrive by native transfer and are kept as TIFF
// files beside the screenshots under KESTO_TEST_OUTPUT, read back by libtiff
// and tiffinfo.
//
// The controller is loaded, so every root gets "netset.ini" with broadcast
// discovery off, and the run is inside tools/run-tests' private network
// namespace.
#pragma once

#include "folder_watch.h"
#include "ini_reader.h"
#include "scan_fixture.h"
#include "x_session.h"

#include <win32.h>

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

// The controls of a dialog template of a language library, at the places the
// template gives them (the dialog's client area).
class DialogTemplate {
 public:
  DialogTemplate() = default;
  DialogTemplate(HMODULE module, int id);
  bool ok() const { return ok_; }
  QSize size() const { return size_; }
  // The dialog's caption in the template.
  const std::string& title() const { return title_; }
  // The control's rectangle; an empty one when the template has no such id.
  QRect Control(int id) const;
  std::string Text(int id) const;

 private:
  bool ok_ = false;
  QSize size_;
  std::string title_;
  std::map<int, QRect> controls_;
  std::map<int, std::string> texts_;
};

// A page of a native transfer: the image information the source gave, the
// TIFF file image the handle held (kept as a file) and what tiffinfo says
// of it ("Image Width", "Image Length", "Bits/Sample", ...).
struct Page {
  TW_IMAGEINFO info{};
  std::string file;
  std::map<std::string, std::string> tiffinfo;
  int width = 0, length = 0;  // from tiffinfo's "Image Width: W Image Length: L"
};

// The samples of a TIFF file through libtiff, row by row ("" when it does not read).
std::string TiffSamples(const std::string& file, int* width = nullptr, int* length = nullptr);
// tiffinfo's fields of the file's first directory.
std::map<std::string, std::string> TiffInfo(const std::string& file);

// The values of a comma-separated list of a profile.
std::vector<std::string> Fields(const std::string& list);

class SettingsProgramTest : public dstest::ScanFixture {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The emulated scanner (the family's configuration, with extra lines).
  void MakeBus(const std::string& extra = "paper = no\n", const char* model = models::kScsiModel0) {
    ScanFixture::MakeBus(extra, model);
  }
  // Several emulated scanners of the families' configurations on the one
  // bus, each at its family's target id with the glass and no paper in its
  // feeder; target_ is the first one's.
  void MakeBusOf(const std::vector<const char*>& models);
  // The target id of a family's emulated scanner.
  static int TargetOf(const char* model);
  // The source opened for the application with the scan settings in its
  // current mode file (ScanFixture::OpenWith), the callback registered.
  void Open(int adf, int composition, int dpi = 100);
  // The source closed and opened again (its capabilities read anew from the
  // mode files), the callback registered again.
  void Reopen();
  // MSG_ENABLEDS with the interface shown: the bridge starts the program.
  TW_UINT16 EnableWithInterface();
  // MSG_ENABLEDS with ShowUI FALSE: the scan starts at once.
  TW_UINT16 EnableWithoutInterface();
  TW_UINT16 Disable();
  // MSG_CLOSEDS; every block of the source manager freed.
  void CloseSource();

  // The next notice, 0 when none came within the bound.
  TW_UINT16 NextNotice(int timeout_ms = 60000);
  // Waits until a notice is there (without taking it); false at the bound.
  bool WaitForNotice(int timeout_ms);
  std::vector<TW_UINT16> AllNotices();
  // Native transfers until the count is 0; each page kept as
  // "<name>-<n>.tif" in the case's output folder. A transfer answered
  // TWRC_CANCEL (a feeder found empty after the last page) is ended and
  // delivers no page.
  std::vector<Page> TransferAll(const std::string& name);
  // A scan of the current settings without the interface: enable with
  // ShowUI FALSE, transfer every page, disable.
  std::vector<Page> ScanWithoutInterface(const std::string& name);

  // The main dialog's Close (the control of its template), the
  // application's MSG_CLOSEDSREQ, the source disabled and closed.
  void CloseThroughTheApplication(XWindow window, int close);
  // Waits until holds answers true, asking again after each write in the
  // folder of the root profile and its mode files (the controller writes
  // them from the program's requests; nothing on the screen need follow a
  // write). False at the bound.
  bool WaitForProfiles(const std::function<bool()>& holds, int timeout_ms = 30000);
  // A section of the current mode file as an independent reader reads it.
  testini::Keys ModeSection(const std::string& section);

  // The vendor and model names the source gives the program.
  std::pair<std::string, std::string> ScannerInfo();
  // The program's title: the vendor and string 5015; the notice dialogs'
  // caption.
  std::string ProgramTitle();
  // The main dialog's caption: the title and the scanner's name with the
  // settings set's suffix.
  std::string MainCaption();
  // The bridge the source loaded (null while none is).
  HMODULE Bridge();
  // Waits until the program's set-up is over: it took the done file of its
  // last start-up request (the scanner's names); what follows in its set-up
  // runs before it serves anything else.
  bool WaitForSetUp(int timeout_ms = 60000);
  // The main dialog once the server shows it and it is painted; 0 at the
  // bound.
  XWindow WaitForMainWindow(int timeout_ms = 60000);
  // The centre of a control of the template, on the screen, in the window.
  QPoint ControlPoint(XWindow window, const DialogTemplate& dialog, int id);
  void ClickControl(XWindow window, const DialogTemplate& dialog, int id);
  // Clicks the control until the application gets a notice (XSession::ClickUntil).
  bool ClickUntilNotice(XWindow window, const DialogTemplate& dialog, int id);
  // Chooses with the mouse the entry `rows` rows below (above, when
  // negative) the current one in a combo box of the window: a click on the
  // box opens its list, a click on the entry closes it. The open list is kept
  // as "<shot>.png". False when the list did not open or did not close.
  bool ChooseInCombo(XWindow window, const DialogTemplate& dialog, int id, int rows, const std::string& shot);
  // The place of a tab page in the main dialog's window (its coordinates):
  // where the page's picture control (picture, from the page's template)
  // shows the bitmap, less the control's place in the template. shot takes
  // the window's shot that showed it. (-1, -1) when it did not show.
  QPoint PageOrigin(XWindow window, const DialogTemplate& page, int picture, int bitmap, QImage* shot = nullptr);
  // The viewable top-level window that is not among those listed and not a
  // popup (a dialog or message box the program opened); 0 at the bound.
  XWindow WaitNewWindow(const std::vector<XWindow>& known, int timeout_ms = 30000);
  // The viewable top-level windows now.
  std::vector<XWindow> Viewable();
  // The main dialog's Preview pressed until the preview window is mapped
  // (the preview scan takes its time: a click again too soon would land on
  // the window it opens); 0 when it did not map.
  XWindow OpenPreview(XWindow main);
  // The same for the combo box whose centre is at that point of the screen.
  bool ChooseInCombo(QPoint box, int rows, const std::string& shot);
  // A resource bitmap as the program draws it: the key colour in the face
  // colour of the palette.
  QImage Bitmap(int id);
  // The part of a shot of a window (XSession::Shot) showing a control.
  static QImage ControlImage(const QImage& shot, const DialogTemplate& dialog, int id);
  // A shot kept as "<name>.png" in the case's output folder.
  std::string Keep(const QImage& shot, const std::string& name);
  // The program's exit codes once the bridge has ended it (in launch order).
  std::vector<int> ProgramExits();
  // The language of the programs started from now on: the setting
  // "language" (the language id, "0x0407"), and its library "QOR_<name>.dll"
  // becomes the one the harness reads places and captions from, as the
  // program then does (the library before stays loaded).
  void UseLanguage(const std::string& name, const char* id);

  const std::string& output() const { return output_; }
  // The settings program's own folder in the Windows directory (host path).
  std::string kesto_;
  HMODULE resources_ = nullptr;  // the language library the program loads too (English unless chosen)
  XSession x_;
  DialogTemplate main_;          // template 2102
  bool exitsTaken_ = false;
  bool enabled_ = false;                    // the source is enabled (state 5 and on)
  std::unique_ptr<FolderWatch> exchange_;   // the "ui" folder, from the last enable with the interface

 private:
  // resources_ and main_ from the language library "QOR_<name>.dll".
  void LoadLanguageLibrary(const std::string& name);
  std::string output_;
};

}  // namespace e2e
