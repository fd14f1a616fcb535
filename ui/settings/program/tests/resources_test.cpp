// The program's own windows in the installed language libraries: the main
// dialog's, its pages' and the saved-sets templates found by id in every
// library with their controls and all 26 letters; the letters reaching the
// dialog as its commands; the pictures those templates show, read alike by
// Qt and by an independent reader; and the icon the registration names.

#include "shell_fixture.h"

#include "app.h"
#include "dialog.h"
#include "registered_icon.h"
#include "res_bitmap.h"
#include "templates.h"

#include <win32/library.h>
#include <win32/string_table.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QCursor>
#include <QPixmap>
#include <QImage>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace shelltest {
namespace {

const char* const kLanguages[] = {"ENG", "GER", "SPA", "FRA", "ITA", "JPN", "DUT", "POR"};
const std::string kAllLetters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr QRgb kKeyColour = 0xFFCC0033u;

struct ControlKind {
  int id;
  const char* cls;  // the Qt class the control is built as
};

// The controls each window addresses by id, as their dialogs use them.
struct WindowTemplate {
  int id;
  std::vector<ControlKind> controls;
};

std::vector<WindowTemplate> ShellTemplates() {
  std::vector<ControlKind> main = {
      {1009, "QLabel"},      {1010, "QPushButton"}, {1011, "QPushButton"},  {1012, "QPushButton"},
      {1013, "QPushButton"}, {1014, "QLabel"},      {1015, "QPushButton"},  {1016, "QPushButton"},
      {1064, "QLabel"},      {1065, "QPushButton"}, {1066, "QPushButton"},  {1067, "QPushButton"},
      {1068, "QPushButton"}, {1069, "QLabel"},      {1070, "QPushButton"},  {1071, "QPushButton"},
      {1120, "QTabWidget"},  {1131, "QLabel"},      {1133, "QScrollBar"},   {1134, "QCheckBox"},
      {1135, "QCheckBox"},   {1136, "QComboBox"},   {1137, "QComboBox"},    {1138, "QComboBox"},
      {1139, "QComboBox"},   {1147, "QPlainTextEdit"}, {1150, "QGroupBox"}, {1151, "QLabel"},
      {1153, "QPushButton"}, {1154, "QPushButton"}, {1155, "QLabel"},       {1255, "QLineEdit"},
      {1256, "QLineEdit"}};
  for (int id = 1127; id <= 1130; ++id) main.push_back({id, "QPushButton"});

  std::vector<ControlKind> image = {
      {1294, "QCheckBox"}, {1295, "QCheckBox"}, {1296, "QLabel"},    {1297, "QCheckBox"}, {1298, "QPushButton"},
      {1299, "QLabel"},    {1301, "QComboBox"}, {1302, "QComboBox"}, {1303, "QComboBox"}, {1333, "QPushButton"}};
  for (int id = 1309; id <= 1317; ++id) image.push_back({id, "QLineEdit"});
  for (int id = 1318; id <= 1322; ++id) image.push_back({id, "QScrollBar"});

  std::vector<ControlKind> section = {{1335, "QLabel"},    {1342, "QComboBox"}, {1343, "QComboBox"},
                                      {1344, "QComboBox"}, {1345, "QComboBox"}, {1351, "QPushButton"},
                                      {1356, "QLineEdit"}, {1357, "QScrollBar"}};
  for (int id = 1336; id <= 1341; ++id) section.push_back({id, "QCheckBox"});
  for (int id = 1352; id <= 1355; ++id) section.push_back({id, "QLineEdit"});

  std::vector<ControlKind> endorser = {{1365, "QLabel"},      {1366, "QCheckBox"}, {1377, "QPushButton"},
                                       {1385, "QLineEdit"},   {1387, "QScrollBar"}, {1398, "QGroupBox"},
                                       {1399, "QGroupBox"}};
  for (int id = 1367; id <= 1371; ++id) endorser.push_back({id, "QComboBox"});
  for (int id = 1378; id <= 1384; ++id) endorser.push_back({id, "QLineEdit"});
  for (int id = 1400; id <= 1403; ++id) endorser.push_back({id, "QRadioButton"});

  std::vector<ControlKind> other = {{1404, "QLineEdit"}, {1406, "QRadioButton"}, {1407, "QRadioButton"}};

  std::vector<ControlKind> saved = {
      {1231, "QLabel"},      {1232, "QLabel"},      {1233, "QLabel"},      {1234, "QScrollBar"},
      {1235, "QLabel"},      {1236, "QScrollBar"},  {1237, "QPushButton"}, {1238, "QPushButton"},
      {1239, "QPlainTextEdit"}, {1240, "QLineEdit"}, {1241, "QPlainTextEdit"}, {1246, "QPushButton"},
      {1247, "QPushButton"}, {1248, "QPushButton"}, {1249, "QLabel"}};
  for (int id = 1227; id <= 1230; ++id) saved.push_back({id, "QPushButton"});

  // Every page carries the two focus sentinels.
  for (auto* page : {&image, &section, &endorser, &other}) {
    page->push_back({1255, "QLineEdit"});
    page->push_back({1256, "QLineEdit"});
  }
  return {{2102, main}, {2136, saved}, {2140, image}, {2142, section}, {2144, endorser}, {2146, other}};
}

// The pictures the templates show, with the control that shows them.
struct Picture {
  int templateId;
  int controlId;
  int bitmapId;
};
const Picture kPictures[] = {
    {2102, 1064, 117}, {2102, 1009, 117}, {2102, 1131, 123}, {2102, 1153, 124}, {2102, 1153, 125},
    {2102, 1154, 126}, {2102, 1154, 127}, {2102, 1065, 128}, {2102, 1065, 129}, {2102, 1010, 130},
    {2102, 1010, 131}, {2136, 1231, 136}, {2136, 1233, 117}, {2140, 1299, 142}, {2142, 1335, 143},
    {2144, 1365, 144}, {2112, 1175, 110}, {2112, 1176, 105}, {2112, 1177, 108}, {2112, 1178, 107},
    {2112, 1179, 109}, {2112, 1180, 106},
};

std::string_view Resource(HMODULE module, unsigned type, int id) {
  const unsigned char* data = nullptr;
  std::size_t size = 0;
  if (!w32::FindResourceData(module, type, static_cast<unsigned>(id), &data, &size)) return {};
  return {reinterpret_cast<const char*>(data), size};
}

// Runs a Python script with Debian's interpreter (Pillow); its output.
std::string RunPython(const std::string& folder, const std::string& script, const std::string& argument) {
  const std::string file = folder + "/read.py";
  std::ofstream(file) << script;
  const std::string out = folder + "/out.txt";
  const std::string cmd = "/usr/bin/python3 '" + file + "' '" + argument + "' > '" + out + "'";
  if (std::system(cmd.c_str()) != 0) return "<python failed>";
  std::ifstream in(out);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class ResourcesTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    char windows[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryA(windows, sizeof windows), 0u);
    ui_ = std::string(windows) + "\\twain_32\\kesto_v2\\ui\\";
    for (const char* lang : kLanguages) {
      HMODULE m = LoadLibraryA((ui_ + "QOR_" + lang + ".dll").c_str());
      ASSERT_NE(m, nullptr) << lang << ": " << w32::LastLoadError();
      modules_.push_back(m);
    }
  }
  void TearDown() override {
    for (HMODULE m : modules_) FreeLibrary(m);
    ShellTest::TearDown();
  }
  std::string ui_;
  std::vector<HMODULE> modules_;
};

TEST_F(ResourcesTest, EveryLibraryHoldsTheWindowsTemplatesWithTheirControlsAndAllLetters) {
  for (std::size_t l = 0; l < modules_.size(); ++l) {
    for (const WindowTemplate& t : ShellTemplates()) {
      SCOPED_TRACE(std::string(kLanguages[l]) + " template " + std::to_string(t.id));
      const std::string_view text = Resource(modules_[l], KESTO_RESOURCE_DIALOG, t.id);
      ASSERT_FALSE(text.empty());
      QWidget dialog;
      TemplateResult built = BuildTemplate(&dialog, text);
      ASSERT_TRUE(built.ok) << built.error;
      EXPECT_EQ(built.id, t.id);
      EXPECT_EQ(built.letters, kAllLetters);
      for (const ControlKind& c : t.controls) {
        QWidget* w = FindControl(&dialog, c.id);
        ASSERT_NE(w, nullptr) << "control " << c.id;
        EXPECT_STREQ(w->metaObject()->className(), c.cls) << "control " << c.id;
        // Inside the dialog's client area (the main dialog's Detail rows lie
        // below its Easy height: the next case).
        if (t.id != 2102) {
          EXPECT_TRUE(QRect(QPoint(0, 0), dialog.size()).contains(w->geometry())) << c.id;
        }
      }
    }
  }
}

// The Detail controls of the main dialog lie below its Easy height and within
// the height the layout switch grows it to (the smaller, Japanese, factor).
TEST_F(ResourcesTest, TheMainDialogsDetailRowsFitTheGrownHeight) {
  QWidget dialog;
  TemplateResult built = BuildTemplate(&dialog, Resource(modules_[0], KESTO_RESOURCE_DIALOG, 2102));
  ASSERT_TRUE(built.ok) << built.error;
  const int easy = dialog.height();
  const int detail = easy + static_cast<int>(easy * 0.8980891719745223);
  for (const auto& [id, w] : built.controls) {
    SCOPED_TRACE(id);
    const bool detailOnly = (id >= 1009 && id <= 1016) || id == 1120 || id == 1255 || id == 1256;
    EXPECT_LE(w->geometry().right(), dialog.width() - 1);
    if (detailOnly && id != 1009) {
      EXPECT_LE(w->geometry().bottom(), detail - 1);
    } else {
      EXPECT_LE(w->geometry().bottom(), easy - 1);
    }
  }
}

// A dialog of the program on a template of the library, recording the
// commands it gets (menu and accelerator commands only: its edits' notices
// carry a notice code in the high word).
class RecordingDialog : public TDialog2Qt {
 public:
  RecordingDialog(SettingsContext& context, int templateId, HMODULE module)
      : TDialog2Qt(context, nullptr, templateId, module) {}
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM, bool& handled) override {
    handled = message == WM_COMMAND;
    if (handled && (wParam >> 16) == 0) commands.push_back(static_cast<int>(wParam));
    return 0;
  }
  std::vector<int> commands;
};

TEST_F(ResourcesTest, EachLetterReachesTheDialogAsItsCommand) {
  std::vector<int> every;
  for (char letter : kAllLetters) every.push_back(LetterCommand(letter));
  for (const WindowTemplate& t : ShellTemplates()) {
    SCOPED_TRACE(t.id);
    RecordingDialog dialog(*context_, t.id, modules_[0]);
    ASSERT_TRUE(dialog.Create());
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    for (char letter : kAllLetters)
      QTest::keyClick(&dialog, static_cast<Qt::Key>(Qt::Key_A + (letter - 'A')), Qt::AltModifier);
    EXPECT_EQ(dialog.commands, every);
    // A plain letter while a push button of the window has the focus.
    dialog.commands.clear();
    QWidget* button = nullptr;
    for (const ControlKind& c : t.controls)
      if (std::string_view(c.cls) == "QPushButton" || std::string_view(c.cls) == "QRadioButton") {
        button = FindControl(&dialog, c.id);
        break;
      }
    ASSERT_NE(button, nullptr);
    button->setFocus();
    QTest::keyClick(button, Qt::Key_K);
    EXPECT_EQ(dialog.commands, std::vector<int>{LetterCommand('K')});
  }
}

TEST_F(ResourcesTest, ThePicturesReadAlikeByQtAndAnIndependentReaderAndFitTheirControls) {
  // Qt's reading: size, depth, the key colour in the table, the pixels' hash.
  std::string expected;
  for (std::size_t l = 0; l < modules_.size(); ++l) {
    for (const Picture& p : kPictures) {
      SCOPED_TRACE(std::string(kLanguages[l]) + " bitmap " + std::to_string(p.bitmapId));
      const std::string_view bytes = Resource(modules_[l], KESTO_RESOURCE_BITMAP, p.bitmapId);
      ASSERT_FALSE(bytes.empty());
      const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bytes.data()),
                                            static_cast<int>(bytes.size()), "BMP");
      ASSERT_FALSE(image.isNull());
      EXPECT_EQ(image.depth(), 8) << "a colour table";
      EXPECT_TRUE(image.colorTable().contains(kKeyColour)) << "the key colour, drawn in the face colour";
      // It fits the control that shows it.
      QWidget dialog;
      ASSERT_TRUE(BuildTemplate(&dialog, Resource(modules_[l], KESTO_RESOURCE_DIALOG, p.templateId)).ok);
      QWidget* control = FindControl(&dialog, p.controlId);
      ASSERT_NE(control, nullptr);
      EXPECT_LE(image.width(), control->width());
      EXPECT_LE(image.height(), control->height());

      const std::string name = std::string(kLanguages[l]) + "_" + std::to_string(p.bitmapId) + ".bmp";
      std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
      const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
      QCryptographicHash hash(QCryptographicHash::Md5);
      for (int y = 0; y < rgb.height(); ++y)
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3));
      expected += name + " " + std::to_string(image.width()) + " " + std::to_string(image.height()) + " P " +
                  hash.result().toHex().toStdString() + "\n";
    }
  }
  // Pillow's reading of the same files.
  const std::string script =
      "import hashlib, os, sys\n"
      "from PIL import Image\n"
      "names = [l.split()[0] for l in open(os.path.join(sys.argv[1], 'names.txt'))]\n"
      "for name in names:\n"
      "    im = Image.open(os.path.join(sys.argv[1], name))\n"
      "    im.load()\n"
      "    print(name, im.size[0], im.size[1], im.mode, hashlib.md5(im.convert('RGB').tobytes()).hexdigest())\n";
  std::ofstream(root_ + "/names.txt") << expected;
  EXPECT_EQ(RunPython(root_, script, root_), expected);
}

// The preview's pan cursor: a whole cursor file in every library, read by
// Qt with its hot spot as the program shows it, and alike by Pillow.
TEST_F(ResourcesTest, ThePanCursorIsInEveryLibraryAndReadsAlikeByQtAndPillow) {
  std::string expected;
  for (std::size_t l = 0; l < modules_.size(); ++l) {
    SCOPED_TRACE(kLanguages[l]);
    const std::string_view bytes = Resource(modules_[l], KESTO_RESOURCE_CURSOR, 1073);
    ASSERT_FALSE(bytes.empty());
    bool found = false;
    const QCursor cursor = LoadResCursor(modules_[l], 1073, &found);
    ASSERT_TRUE(found);
    EXPECT_EQ(cursor.shape(), Qt::BitmapCursor);
    EXPECT_EQ(cursor.hotSpot(), QPoint(15, 15)) << "the middle of the four arrows";
    const QImage image = cursor.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(32, 32));
    // Opaque where the arrows are, see-through around them.
    EXPECT_EQ(qAlpha(image.pixel(15, 15)), 255);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    const std::string name = std::string(kLanguages[l]) + "_1073.cur";
    std::ofstream(root_ + "/" + name, std::ios::binary) << bytes;
    expected += name + " 32 32 " + std::to_string(qAlpha(image.pixel(15, 15))) + "\n";
  }
  // A library without the cursor gives none (the canvas then shows the
  // move shape).
  bool found = true;
  LoadResCursor(modules_[0], 1074, &found);
  EXPECT_FALSE(found);
  const std::string script =
      "import os, sys\n"
      "from PIL import Image\n"
      "for line in open(os.path.join(sys.argv[1], 'names.txt')):\n"
      "    name = line.split()[0]\n"
      "    im = Image.open(os.path.join(sys.argv[1], name)).convert('RGBA')\n"
      "    print(name, im.size[0], im.size[1], im.getpixel((15, 15))[3])\n";
  std::ofstream(root_ + "/names.txt") << expected;
  EXPECT_EQ(RunPython(root_, script, root_), expected);
}

// The registration names the program's own module and its icon 1; that
// module (here the test program, which carries the program's resources as
// the program does) holds it as a whole icon file that Pillow reads.
TEST_F(ResourcesTest, TheRegisteredIconIsTheProgramsOwn) {
  std::vector<const char*> args = {"qor_ui", "root.ini", "1", "0", "KESTO"};
  {
    TZorbelApp app(*context_);
    app.InitInstance(static_cast<int>(args.size()), args.data());
  }
  const std::string registered = RegisteredIcon();
  const auto comma = registered.rfind(',');
  ASSERT_NE(comma, std::string::npos);
  char self[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  EXPECT_EQ(registered.substr(0, comma), self);
  const int index = std::atoi(registered.c_str() + comma + 1);
  EXPECT_EQ(index, 1);

  const std::string_view icon = Resource(nullptr, KESTO_RESOURCE_ICON, index);
  ASSERT_FALSE(icon.empty());
  EXPECT_TRUE(Resource(modules_[0], KESTO_RESOURCE_ICON, index).empty()) << "the program's, not a library's";
  std::ofstream(root_ + "/program.ico", std::ios::binary) << icon;
  const std::string script =
      "import sys\n"
      "from PIL import Image\n"
      "im = Image.open(sys.argv[1])\n"
      "print(im.format, ' '.join('%dx%d' % s for s in sorted(im.info['sizes'])))\n";
  EXPECT_EQ(RunPython(root_, script, root_ + "/program.ico"), "ICO 16x16 32x32 48x48\n");
}

}  // namespace
}  // namespace shelltest
