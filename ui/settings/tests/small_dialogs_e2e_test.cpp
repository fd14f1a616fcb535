// The small dialogs as a person uses them: the image quality detail behind
// the image page's Detail button, the named document sizes behind its area
// save button, and the scanner selection of the main dialog, each opened,
// worked with the pointer and the keyboard and closed in the real program on
// the test's X server. What they change is checked where it ends up: the
// pages the application receives (read by libtiff), every mode file (read by
// an independent reader) and the commands the emulated devices received.

#include "program_fixture.h"

#include "ini_reader.h"
#include "x_tools.h"

#include <win32/paths.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using e2e::XWindow;

// The main dialog's controls.
constexpr int kEasySwitch = 1065;
constexpr int kEasyClose = 1066, kDetailClose = 1011;
constexpr int kEasyScannerSelection = 1068;
constexpr int kDocumentSize = 1138;
constexpr int kScan = 1154;
// The image page's.
constexpr int kPagePicture = 1299, kAreaSave = 1298, kDetail = 1333, kWidth = 1311, kUnit = 1301;
// The image quality detail's.
constexpr int kMirror = 1186, kSmoothing = 1189, kDetailPicture = 1184;
// The named document sizes'.
constexpr int kSizeClose = 1216, kSizeSave = 1225, kSizeDelete = 1217, kSizeList = 1222, kSizeName = 1218;
constexpr int kSizeDrawing = 1214, kSizeLogo = 1215;
// The scanner selection's.
constexpr int kScanners = 1209, kSelectionPicture = 1208;

using e2e::Fields;

// The names of a [DocumentSize] section's sizes ("ItemName<nn>" of each
// value of its "Available"), with their values.
std::vector<std::pair<std::string, std::string>> SizeNames(const testini::Keys& sizes) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!sizes.count("Available")) return out;
  for (const std::string& v : Fields(sizes.at("Available"))) {
    char key[24];
    std::snprintf(key, sizeof key, "ItemName%02d", std::atoi(v.c_str()));
    std::string name = sizes.count(key) ? sizes.at(key) : std::string();
    // A name may be written in quotes, which a reader of the profile drops.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') name = name.substr(1, name.size() - 2);
    out.emplace_back(v, name);
  }
  return out;
}

// The value of the size of that name; "" when there is none.
std::string SizeValue(const testini::Keys& sizes, const std::string& name) {
  for (const auto& [value, caption] : SizeNames(sizes))
    if (caption == name) return value;
  return {};
}

class SmallDialogsOnScreen : public e2e::SettingsProgramTest {
 protected:
  // The main dialog shown (in the Detail layout with the image page when
  // asked),
  // the source opened flatbed in grey at 100 dpi over 800 × 1000 pixels.
  XWindow Show(bool detail) {
    if (!bus_) MakeBus();
    Open(0, 2, 100);
    if (::testing::Test::HasFatalFailure()) return 0;
    EXPECT_EQ(EnableWithInterface(), TWRC_SUCCESS) << app_->Condition();
    const XWindow window = WaitForMainWindow();
    EXPECT_NE(window, 0u) << "the main dialog \"" << MainCaption() << "\"\n" << xtools::Pipeline("xwininfo -root -tree");
    if (!window) return 0;
    window_ = window;
    if (!detail) return window;
    page_ = e2e::DialogTemplate(resources_, 2140);
    EXPECT_TRUE(page_.ok());
    const QRect before = x_.Geometry(window);
    ClickControl(window, main_, kEasySwitch);
    EXPECT_TRUE(x_.WaitFor([&] { return x_.Geometry(window).height() != before.height(); }, 30000));
    origin_ = PageOrigin(window, page_, kPagePicture, 142);
    EXPECT_NE(origin_, QPoint(-1, -1)) << "the image page shown";
    return window;
  }
  QPoint PagePoint(int id) { return x_.Geometry(window_).topLeft() + origin_ + page_.Control(id).center(); }

  // A dialog of the program opened by a click on the image page's button:
  // its window once the server shows it, with its template.
  XWindow OpenFromPage(int button, int templateId, e2e::DialogTemplate* dialog) {
    *dialog = e2e::DialogTemplate(resources_, templateId);
    EXPECT_TRUE(dialog->ok());
    // After a scan the button takes a click once the program's hold is over.
    XWindow shown = 0;
    x_.ClickUntil(PagePoint(button), [&](int ms) { return (shown = x_.WaitMapped(dialog->title(), ms)) != 0; });
    EXPECT_NE(shown, 0u) << "the dialog \"" << dialog->title() << "\"\n" << xtools::Pipeline("xwininfo -root -tree");
    if (!shown)
      for (XWindow w : Viewable())
        if (w != window_) Keep(x_.Shot(w), "instead-" + std::to_string(w));
    return shown;
  }
  // The confirmation the click at that place brings, answered with the key
  // (Return: OK); false when no box came or it stayed.
  bool Confirm(QPoint at, const std::string& key, const std::string& shot) {
    const std::vector<XWindow> before = Viewable();
    x_.Click(at);
    const XWindow box = WaitNewWindow(before);
    EXPECT_NE(box, 0u) << "a confirmation";
    if (!box) return false;
    EXPECT_EQ(x_.Name(box), ProgramTitle()) << "the program's message caption";
    Keep(x_.Shot(box), shot);
    x_.Key(key);
    return x_.WaitUnmapped(box);
  }
  // A combo box's list opened with a click and an entry chosen with keys;
  // the open list kept as "<shot>.png". False when it did not open or close.
  bool ChooseByKeys(XWindow window, const e2e::DialogTemplate& tmpl, int id, const std::vector<std::string>& keys,
                    const std::string& shot) {
    return ChooseByKeys(ControlPoint(window, tmpl, id), keys, shot);
  }
  // The same for the combo box at that place on the screen.
  bool ChooseByKeys(QPoint at, const std::vector<std::string>& keys, const std::string& shot) {
    std::vector<XWindow> known;
    for (const e2e::TopLevel& t : x_.TopLevels())
      if (t.popup && t.viewable) known.push_back(t.id);
    x_.Click(at);
    const XWindow list = x_.WaitPopup(known);
    EXPECT_NE(list, 0u) << "the list opened";
    if (!list) return false;
    for (std::size_t i = 0; i + 1 < keys.size(); ++i) x_.Key(keys[i]);
    Keep(x_.ShotWhen(list, [](const QImage&) { return true; }), shot);
    x_.Key(keys.back());
    return x_.WaitUnmapped(list);
  }
  // A check box of the dialog clicked on its box (the left of its place),
  // and the window's shot once it shows the change.
  QImage Tick(XWindow dialog, const e2e::DialogTemplate& tmpl, int id) {
    const QImage before = x_.Shot(dialog);
    const QRect at = tmpl.Control(id);
    x_.Click(x_.Geometry(dialog).topLeft() + QPoint(at.left() + 6, at.center().y()));
    return x_.ShotWhen(dialog, [&](const QImage& s) { return !e2e::SameImage(s, before); });
  }
  // Whether every mode file's sizes hold one of that name (held), or none
  // does.
  static bool EveryModeFileHolds(const std::vector<std::string>& modes, const std::string& name, bool held) {
    for (const std::string& mode : modes)
      if (SizeValue(testini::Read(mode)["DocumentSize"], name).empty() == held) return false;
    return true;
  }
  // Close of the document sizes, clicked again while the window is still
  // disabled around its last request.
  void CloseSizes(XWindow dialog, const e2e::DialogTemplate& sizes) {
    EXPECT_TRUE(x_.ClickUntil(ControlPoint(dialog, sizes, kSizeClose),
                              [&](int ms) { return x_.WaitUnmapped(dialog, ms); }));
  }
  // Whether the shot shows the bitmap in the template's control.
  bool ShowsBitmap(const QImage& shot, const e2e::DialogTemplate& dialog, int control, int bitmap) {
    return e2e::FindPicture(ControlImage(shot, dialog, control), Bitmap(bitmap)) != QPoint(-1, -1);
  }

  std::vector<e2e::Page> Scan(const std::string& name) {
    EXPECT_TRUE(ClickUntilNotice(window_, main_, kScan));
    EXPECT_EQ(NextNotice(), MSG_XFERREADY) << "Scan starts a scan";
    return TransferAll(name);
  }
  // Close (of the layout shown), the application's MSG_CLOSEDSREQ, disabled
  // and closed; the program ends with 0.
  void Finish(int close) {
    CloseThroughTheApplication(window_, close);
    EXPECT_EQ(ProgramExits(), std::vector<int>{0});
  }

  // The mode files of a root profile (host paths).
  static std::vector<std::string> ModeFiles(const std::string& root) {
    std::vector<std::string> files;
    for (int i = 0; i < 100; ++i) {
      char key[16], file[MAX_PATH] = {};
      std::snprintf(key, sizeof key, "ItemFile%02d", i);
      GetPrivateProfileStringA("Mode", key, "", file, sizeof file, root.c_str());
      if (file[0]) files.push_back(w32::HostPath(file));
    }
    return files;
  }
  // The English root profile whose current mode file names that scanner as
  // its current one; "" when none does.
  static std::string RootProfileOf(const std::string& model) {
    char windows[MAX_PATH];
    GetWindowsDirectoryA(windows, sizeof windows);
    const fs::path folder = w32::HostPath(std::string(windows) + "\\Twain_32\\kesto_v2\\Profile\\English");
    for (const auto& e : fs::directory_iterator(folder)) {
      if (!e.is_regular_file() || e.path().extension() != ".ini") continue;
      const std::vector<std::string> modes = ModeFiles(e.path().string());
      if (modes.empty()) continue;
      const testini::Keys names = testini::Read(modes.front())["ScannerNameSEL"];
      char key[24];
      std::snprintf(key, sizeof key, "ItemName%02d", names.count("Current") ? std::atoi(names.at("Current").c_str()) : 0);
      if (names.count(key) && names.at(key).rfind(model, 0) == 0) return e.path().string();
    }
    return {};
  }

  e2e::DialogTemplate page_;
  QPoint origin_;
  XWindow window_ = 0;
};

// The samples of a grey page, rows of width bytes, turned left to right.
std::string Mirrored(const std::string& samples, int width) {
  std::string out(samples.size(), '\0');
  const std::size_t w = static_cast<std::size_t>(width);
  for (std::size_t row = 0; row + w <= samples.size(); row += w)
    for (std::size_t x = 0; x < w; ++x) out[row + x] = samples[row + w - 1 - x];
  return out;
}

// Mirror switched on in the detail dialog and OK: the next page is the
// left-right mirror of the page before, pixel for pixel; the mode file says
// so. The dialog shows bitmap 117 where its template puts 1184.
TEST_F(SmallDialogsOnScreen, MirrorFromTheDetailDialogTurnsThePage) {
  ASSERT_NE(Show(true), 0u);
  ASSERT_EQ(ModeSection("Mirror")["Current"], "0");
  const std::vector<e2e::Page> plain = Scan("plain");
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(plain[0].info.BitsPerPixel, 8) << "grey";

  e2e::DialogTemplate detail;
  const XWindow dialog = OpenFromPage(kDetail, 2118, &detail);
  ASSERT_NE(dialog, 0u);
  const QImage shown = x_.ShotWhen(dialog, [&](const QImage& s) { return ShowsBitmap(s, detail, kDetailPicture, 117); });
  Keep(shown, "quality-detail");
  EXPECT_TRUE(ShowsBitmap(shown, detail, kDetailPicture, 117)) << "bitmap 117 in 1184";
  Keep(Tick(dialog, detail, kMirror), "mirror-on");
  ClickControl(dialog, detail, IDOK);
  ASSERT_TRUE(x_.WaitUnmapped(dialog));

  const std::vector<e2e::Page> mirrored = Scan("mirrored");
  ASSERT_EQ(mirrored.size(), 1u);
  EXPECT_EQ(ModeSection("Mirror")["Current"], "1") << "saved before the scan";
  ASSERT_EQ(QSize(mirrored[0].width, mirrored[0].length), QSize(plain[0].width, plain[0].length));
  int width = 0;
  const std::string before = e2e::TiffSamples(plain[0].file, &width);
  ASSERT_FALSE(before.empty());
  ASSERT_NE(before, Mirrored(before, width)) << "a page that is not its own mirror";
  EXPECT_TRUE(e2e::TiffSamples(mirrored[0].file) == Mirrored(before, width)) << "the left-right mirror";
  Finish(kDetailClose);
}

// Mirror and Smoothing switched on and Cancel pressed: the next page is the
// page before, and the mode file holds the values as they were.
TEST_F(SmallDialogsOnScreen, CancelInTheDetailDialogLeavesTheNextScanAsBefore) {
  ASSERT_NE(Show(true), 0u);
  const testini::Keys mirror = ModeSection("Mirror"), smoothing = ModeSection("Smoothing");
  const std::vector<e2e::Page> plain = Scan("plain");
  ASSERT_EQ(plain.size(), 1u);

  e2e::DialogTemplate detail;
  const XWindow dialog = OpenFromPage(kDetail, 2118, &detail);
  ASSERT_NE(dialog, 0u);
  Tick(dialog, detail, kMirror);
  Keep(Tick(dialog, detail, kSmoothing), "changed");
  ClickControl(dialog, detail, IDCANCEL);
  ASSERT_TRUE(x_.WaitUnmapped(dialog));

  const std::vector<e2e::Page> again = Scan("again");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(ModeSection("Mirror")["Current"], mirror.count("Current") ? mirror.at("Current") : "");
  EXPECT_EQ(ModeSection("Smoothing")["Current"], smoothing.count("Current") ? smoothing.at("Current") : "");
  EXPECT_TRUE(e2e::TiffSamples(again[0].file) == e2e::TiffSamples(plain[0].file)) << "the page as before";
  Finish(kDetailClose);
}

// The current area (narrowed to 3 inches) saved as "Receipt" and confirmed:
// every mode file holds the size, the main dialog's document-size list has
// it (chosen there after another size, a scan has its size); renamed on
// Close and deleted, every mode file follows. The dialog shows bitmap 136 in
// 1214 and bitmap 117 in 1215.
TEST_F(SmallDialogsOnScreen, ANamedSizeIsSavedChosenRenamedAndDeleted) {
  ASSERT_NE(Show(true), 0u);
  const std::vector<std::string> modes = ModeFiles(root_profile_);
  ASSERT_FALSE(modes.empty());
  x_.Click(PagePoint(kWidth));
  x_.Key("ctrl+a");
  x_.Type("3");  // inches, the page's unit
  x_.Key("Tab");

  e2e::DialogTemplate sizes;
  XWindow dialog = OpenFromPage(kAreaSave, 2122, &sizes);
  ASSERT_NE(dialog, 0u);
  const QImage shown = x_.ShotWhen(dialog, [&](const QImage& s) {
    return ShowsBitmap(s, sizes, kSizeDrawing, 136) && ShowsBitmap(s, sizes, kSizeLogo, 117);
  });
  Keep(shown, "document-sizes");
  EXPECT_TRUE(ShowsBitmap(shown, sizes, kSizeDrawing, 136)) << "bitmap 136 in 1214";
  EXPECT_TRUE(ShowsBitmap(shown, sizes, kSizeLogo, 117)) << "bitmap 117 in 1215";
  ClickControl(dialog, sizes, kSizeName);
  x_.Key("ctrl+a");
  x_.Type("Receipt");
  ASSERT_TRUE(Confirm(ControlPoint(dialog, sizes, kSizeSave), "Return", "save-question"));
  // The dialog refills its list once the request is answered.
  EXPECT_TRUE(WaitForProfiles([&] { return EveryModeFileHolds(modes, "Receipt", true); }));
  std::string value;
  double length = 0;
  for (const std::string& mode : modes) {
    SCOPED_TRACE(mode);
    const testini::Keys section = testini::Read(mode)["DocumentSize"];
    value = SizeValue(section, "Receipt");
    ASSERT_FALSE(value.empty()) << "the new size in every mode file";
    EXPECT_GE(std::atoi(value.c_str()), 100) << "a user's size";
    char key[16];
    std::snprintf(key, sizeof key, "%02d", std::atoi(value.c_str()));
    EXPECT_EQ(section.at(std::string("Unit") + key), "0") << "inches";
    const std::vector<std::string> data = Fields(section.at(std::string("Data") + key));
    ASSERT_EQ(data.size(), 4u);
    EXPECT_NEAR(std::atof(data[2].c_str()), 3.0, 0.011) << "the width typed";
    length = std::atof(data[3].c_str());
  }
  Keep(x_.Shot(dialog), "saved");
  CloseSizes(dialog, sizes);

  // The main dialog's list: another size chosen, then the new one, the last.
  const std::vector<std::pair<std::string, std::string>> listed = SizeNames(ModeSection("DocumentSize"));
  ASSERT_GE(listed.size(), 3u);
  ASSERT_EQ(listed.back().second, "Receipt") << "listed last";
  ASSERT_TRUE(ChooseByKeys(window_, main_, kDocumentSize, {"Home", "Down", "Return"}, "another-size"));
  ASSERT_TRUE(ChooseByKeys(window_, main_, kDocumentSize, {"End", "Return"}, "receipt-listed"));
  const std::vector<e2e::Page> pages = Scan("receipt");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(ModeSection("DocumentSize")["Current"], value) << "the new size chosen";
  EXPECT_NEAR(pages[0].width, 300, 2) << "3 inches at 100 dpi";
  EXPECT_NEAR(pages[0].length, length * 100, 2) << "its length at 100 dpi";

  // A new name on Close.
  dialog = OpenFromPage(kAreaSave, 2122, &sizes);
  ASSERT_NE(dialog, 0u);
  ClickControl(dialog, sizes, kSizeList);
  x_.Key("End");
  ClickControl(dialog, sizes, kSizeName);
  x_.Key("ctrl+a");
  x_.Type("Till receipt");
  ASSERT_TRUE(Confirm(ControlPoint(dialog, sizes, kSizeClose), "Return", "rename-question"));
  ASSERT_TRUE(x_.WaitUnmapped(dialog));
  for (const std::string& mode : modes) {
    SCOPED_TRACE(mode);
    const testini::Keys section = testini::Read(mode)["DocumentSize"];
    EXPECT_EQ(SizeValue(section, "Till receipt"), value) << "renamed in every mode file";
    EXPECT_EQ(SizeValue(section, "Receipt"), "");
  }

  // Deleted.
  dialog = OpenFromPage(kAreaSave, 2122, &sizes);
  ASSERT_NE(dialog, 0u);
  ClickControl(dialog, sizes, kSizeList);
  x_.Key("End");
  ASSERT_TRUE(Confirm(ControlPoint(dialog, sizes, kSizeDelete), "Return", "delete-question"));
  EXPECT_TRUE(WaitForProfiles([&] { return EveryModeFileHolds(modes, "Till receipt", false); }));
  for (const std::string& mode : modes) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(SizeValue(testini::Read(mode)["DocumentSize"], "Till receipt"), "") << "gone from every mode file";
  }
  Keep(x_.Shot(dialog), "deleted");
  CloseSizes(dialog, sizes);
  Finish(kDetailClose);
}

// A size saved while the page shows the area in pixels holds the inches the
// area covers: the same numbers as the same area saved in inches.
TEST_F(SmallDialogsOnScreen, AnAreaShownInPixelsIsSavedAsTheInchesItCovers) {
  ASSERT_NE(Show(true), 0u);
  const std::vector<std::string> modes = ModeFiles(root_profile_);
  ASSERT_FALSE(modes.empty());
  auto save = [&](const std::string& name) {
    e2e::DialogTemplate sizes;
    const XWindow dialog = OpenFromPage(kAreaSave, 2122, &sizes);
    if (!dialog) return;
    ClickControl(dialog, sizes, kSizeName);
    x_.Key("ctrl+a");
    x_.Type(name);
    EXPECT_TRUE(Confirm(ControlPoint(dialog, sizes, kSizeSave), "Return", name));
    EXPECT_TRUE(WaitForProfiles([&] { return EveryModeFileHolds(modes, name, true); }));
    Keep(x_.Shot(dialog), name + "-sent");
    CloseSizes(dialog, sizes);
  };
  save("In inches");
  // The unit's last entry: pixels.
  ASSERT_TRUE(ChooseByKeys(PagePoint(kUnit), {"End", "Return"}, "units"));
  save("In pixels");
  const std::vector<e2e::Page> pages = Scan("pixels");
  EXPECT_EQ(ModeSection("UnitIMG")["Current"], "2") << "the page showed pixels";
  for (const std::string& mode : modes) {
    SCOPED_TRACE(mode);
    const testini::Keys section = testini::Read(mode)["DocumentSize"];
    auto numbers = [&](const std::string& name) {
      char key[16];
      std::snprintf(key, sizeof key, "%02d", std::atoi(SizeValue(section, name).c_str()));
      const std::string unit = section.count(std::string("Unit") + key) ? section.at(std::string("Unit") + key) : "";
      EXPECT_EQ(unit, "0") << name << " in inches";
      return Fields(section.count(std::string("Data") + key) ? section.at(std::string("Data") + key) : "");
    };
    const std::vector<std::string> inches = numbers("In inches"), pixels = numbers("In pixels");
    ASSERT_EQ(inches.size(), 4u);
    ASSERT_EQ(pixels.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k)
      EXPECT_NEAR(std::atof(pixels[k].c_str()), std::atof(inches[k].c_str()), 0.011) << "number " << k;
    EXPECT_GT(std::atof(pixels[2].c_str()), 1.0) << "a width of inches, not of pixels";
    EXPECT_LT(std::atof(pixels[2].c_str()), 20.0) << "a width of inches, not of pixels";
  }
  Finish(kDetailClose);
}

// Two scanners of different families on the bus, the second chosen in the
// scanner selection (bitmap 117 in 1208): the caption names it, the dialog
// shows the settings of its root profile, and the next scan reaches that
// device with its page size.
TEST_F(SmallDialogsOnScreen, TheSecondScannerChosenIsTheOneScanned) {
  const char* first = models::kScsiModel0;
  const char* second = models::kScsiModel3;
  ASSERT_NO_FATAL_FAILURE(MakeBusOf({first, second}));
  const XWindow window = Show(false);
  ASSERT_NE(window, 0u);
  ASSERT_EQ(ScannerInfo().second, first);
  const testini::Keys names = ModeSection("ScannerNameSEL");
  ASSERT_EQ(Fields(names.count("Available") ? names.at("Available") : "").size(), 2u) << "both scanners listed";

  const e2e::DialogTemplate selection(resources_, 2132);
  ASSERT_TRUE(selection.ok());
  ClickControl(window, main_, kEasyScannerSelection);
  const XWindow dialog = x_.WaitMapped(selection.title());
  ASSERT_NE(dialog, 0u) << "the scanner selection \"" << selection.title() << "\"";
  const QImage shown =
      x_.ShotWhen(dialog, [&](const QImage& s) { return ShowsBitmap(s, selection, kSelectionPicture, 117); });
  Keep(shown, "scanner-selection");
  EXPECT_TRUE(ShowsBitmap(shown, selection, kSelectionPicture, 117)) << "bitmap 117 in 1208";
  ASSERT_TRUE(ChooseInCombo(dialog, selection, kScanners, 1, "scanners"));
  Keep(x_.ShotWhen(dialog, [](const QImage&) { return true; }), "second-chosen");
  ClickControl(dialog, selection, IDOK);
  ASSERT_TRUE(x_.WaitUnmapped(dialog));

  // The caption names the second scanner.
  EXPECT_TRUE(x_.WaitFor([&] { return x_.Name(window).find(second) != std::string::npos; }, 30000))
      << "caption \"" << x_.Name(window) << "\"";
  EXPECT_EQ(ScannerInfo().second, second) << "the open scanner";
  Keep(x_.Shot(window), "second-scanner");

  // Its root profile and current mode file.
  const std::string root = RootProfileOf(second);
  ASSERT_FALSE(root.empty());
  char key[16], mode[MAX_PATH] = {};
  std::snprintf(key, sizeof key, "ItemFile%02d", GetPrivateProfileIntA("Mode", "Current", 0, root.c_str()));
  GetPrivateProfileStringA("Mode", key, "", mode, sizeof mode, root.c_str());
  ASSERT_TRUE(mode[0]);
  const auto settings = testini::Read(w32::HostPath(mode));

  // Its settings say the feeder: a sheet put into it.
  ASSERT_TRUE(bus_->LoadSheets(0, TargetOf(second), dstest::Sheets(1)));
  bus_->ClearLog();
  const std::vector<e2e::Page> pages = Scan("second");
  ASSERT_EQ(pages.size(), 1u);
  int reads[8] = {};
  for (const emuscsi::LogEntry& e : bus_->Log())
    if (!e.cdb.empty() && e.cdb[0] == 0x28 && e.target >= 0 && e.target < 8) ++reads[e.target];
  EXPECT_GT(reads[TargetOf(second)], 0) << "the page read from the second scanner";
  EXPECT_EQ(reads[TargetOf(first)], 0) << "nothing read from the first";
  // The page size of its mode file's area at its resolution.
  auto pixels = [&](const char* section, const char* resolution) {
    const double v = std::atof(settings.at(section).at("Current").c_str());
    const int unit = std::atoi(settings.at(section).at("CurrentUnits").c_str());
    const double dpi = std::atof(settings.at(resolution).at("Current").c_str());
    return unit == 0 ? v * dpi : unit == 1 ? v * dpi / 25.4 : v;
  };
  // (Within a tenth of an inch, and its resolution within 1 %: this family
  // may scan at a resolution of its own next to the one asked for.)
  const int dpi = std::atoi(settings.at("XresolutionIMG").at("Current").c_str());
  const TW_FIX32 x = pages[0].info.XResolution;
  EXPECT_NEAR(x.Whole + x.Frac / 65536.0, dpi, dpi / 100.0) << "its mode file's resolution";
  EXPECT_NEAR(pages[0].width, pixels("WidthIMG", "XresolutionIMG"), dpi / 10.0);
  EXPECT_NEAR(pages[0].length, pixels("LengthIMG", "YresolutionIMG"), dpi / 10.0);
  Finish(kEasyClose);
}

// The application disables the source while a small dialog is open (with a
// question of its own over it): the program ends both, then itself, with
// exit code 0; the mode file keeps the values from before the dialog.
class ClosedUnderADialog : public SmallDialogsOnScreen, public ::testing::WithParamInterface<bool> {};

TEST_P(ClosedUnderADialog, TheProgramEndsCleanly) {
  const bool question = GetParam();
  ASSERT_NE(Show(true), 0u);
  e2e::DialogTemplate dialog;
  XWindow shown = 0;
  if (!question) {
    shown = OpenFromPage(kDetail, 2118, &dialog);
    ASSERT_NE(shown, 0u);
    Tick(shown, dialog, kMirror);
  } else {
    shown = OpenFromPage(kAreaSave, 2122, &dialog);
    ASSERT_NE(shown, 0u);
    const std::vector<XWindow> before = Viewable();
    ClickControl(shown, dialog, kSizeSave);
    const XWindow box = WaitNewWindow(before);
    ASSERT_NE(box, 0u) << "the save question";
  }
  Keep(x_.Shot(shown), "open");
  EXPECT_EQ(Disable(), TWRC_SUCCESS) << app_->Condition();
  EXPECT_EQ(ProgramExits(), std::vector<int>{0}) << "the program's exit";
  EXPECT_TRUE(x_.WaitUnmapped(shown));
  EXPECT_TRUE(x_.WaitUnmapped(window_));
  EXPECT_EQ(ModeSection("Mirror")["Current"], "0");
  EXPECT_EQ(SizeValue(ModeSection("DocumentSize"), "New"), "") << "nothing saved";
  CloseSource();
}

INSTANTIATE_TEST_SUITE_P(SmallDialogs, ClosedUnderADialog, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("DocumentSizesWithItsQuestion") : std::string("QualityDetail");
                         });

}  // namespace
