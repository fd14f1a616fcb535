// Writes the canvas's reference cases: for fixture blocks of 1, 8 and 24
// bits, a canvas on the offscreen platform for each composition (and an
// image area with settings of its own), its working image and the grab of
// its client as BMP files, and a line of cases.txt per grab:
//   name <TAB> grab <TAB> working image <TAB> grab file <TAB> key=value;...
// tests/reference/preview_reference.py computes the view and its effects
// from the working image with its own model and compares the grab with it.
#include "bmp_files.h"
#include "canvas_fixture.h"
#include "preview_fixture.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

namespace {

// OpenCaseList fills the folder and the list at the start of main, and every later path and line
// is written through them.
std::string gFolder;
FILE* gList = nullptr;

// The grab as a 24-bit block.
void* BlockOf(const QImage& image) {
  TDIBfuncs f;
  // The caller owns the block; main frees it as soon as the BMP file is written.
  void* d = f.AllocDib(image.width(), image.height(), 24);
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = image.pixel(x, y);
      f.SetRGB(d, x, y, static_cast<BYTE>(qRed(c)), static_cast<BYTE>(qGreen(c)), static_cast<BYTE>(qBlue(c)));
    }
  return d;
}

// The first term gives cells 3 pixels wide and 2 high, the second adds single pixels along slanted
// lines. At (6, 0) 14 % 11 = 3 is ink; at (3, 0) 7 is not; at (11, 3) the first term gives 4, but
// 11 + 6 = 17 makes it ink.
bool Ink(int x, int y) { return ((x / 3) * 7 + (y / 2) * 5) % 11 < 4 || (x + 2 * y) % 17 == 0; }

struct Fixture {
  const char* name;
  int width, height, bits;
};

// The caller owns the block. A depth other than 1 or 8 gives a 24-bit one.
void* MakeFixture(const Fixture& f) {
  switch (f.bits) {
    case 1:
      // Ink takes entry 0, the dark colour, and paper entry 1.
      return ptest::MakeDib(f.width, f.height, 1, [](int x, int y) { return Ink(x, y) ? 0u : 1u; },
                            [](int i) { return i ? 0xF8F4F0u : 0x101820u; });
    case 8:
      // The index runs diagonally and wraps at 256: (100, 76) gives 428 % 256 = 172. The palette
      // scatters its colours, so a wrong index shows as a plainly wrong colour; entry 1 is
      // 0x3A1E46. The largest product, for entry 255, still fits an int.
      return ptest::MakeDib(f.width, f.height, 8,
                            [](int x, int y) { return static_cast<std::uint32_t>((x * 2 + y * 3) % 256); },
                            [](int i) { return static_cast<std::uint32_t>(((i * 0x3B1F47) ^ (i * 0x010101)) & 0xFFFFFF); });
    default:
      return ptest::MakeDib(f.width, f.height, 24, [](int x, int y) {
        static const std::uint32_t c[] = {0xE02020, 0x20C040, 0x3050F0, 0xF0F020, 0x20E0E0, 0xC020C0, 0x804020,
                                          0xF8F8F0, 0x101010, 0x808080};
        // Patches of 7 x 5 pixels take the ten colours in turn, and the exclusive-or varies the
        // low five bits from pixel to pixel. At (3, 0) the value 9 turns 0xE02020 into 0xE02029.
        return Ink(x, y) ? 0x181818u : c[(x / 7 + y / 5) % 10] ^ static_cast<std::uint32_t>((x * 3 + y) & 0x1F);
      });
  }
}

// The tables in main fill this by position, so the order of the fields must match them.
struct Composition {
  const char* name;
  int composition;
  int brightness, contrast;
  int threshold;
  int filter;
  bool inverse, halftone;
  int pattern;
  const char* patternText;
};

// The enabling flags of brightness, contrast, threshold and filter are not touched here; they come
// from the rig's neutral settings. The pattern text is copied into a string the parameters own, or
// cleared.
void Set(PreviewParams& p, const Composition& c) {
  p.composition = c.composition;
  p.brightness = c.brightness;
  p.contrast = c.contrast;
  p.threshold = c.threshold;
  p.filterKind = c.filter;
  p.inverseOn = c.inverse;
  p.ditherEnabled = c.halftone;
  p.patternNumber = c.pattern;
  p.patternText = c.patternText ? std::make_unique<std::string>(c.patternText) : nullptr;
}

// The prefix keeps the page's keys apart from the area's on the same line: "" gives threshold=5,
// "s_" gives s_threshold=20.
std::string Settings(const Composition& c, const char* prefix) {
  std::ostringstream s;
  s << prefix << "composition=" << c.composition << ";" << prefix << "threshold=" << c.threshold << ";" << prefix
    << "thresholdOn=1;" << prefix << "filter=" << c.filter << ";" << prefix << "filterOn=1;" << prefix
    << "inverse=" << c.inverse << ";" << prefix << "halftone=" << c.halftone << ";" << prefix << "pattern=" << c.pattern;
  if (c.patternText) s << ";" << prefix << "patternText=" << c.patternText;
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  gList = ptest::OpenCaseList(argc, argv, &gFolder);
  if (!gList) return 2;
  // Qt reads the platform when the application object is constructed, so this has to come first.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt sees only the program name, not the case list's arguments. QApplication keeps a reference
  // to this count, so it must live as long as the application.
  int qtArgc = 1;
  QApplication application(qtArgc, argv);

  const Composition compositions[] = {
      {"bw", 0, 10, -20, 5, 0, false, false, 0, nullptr},
      {"bw_smooth_bold_inverse", 0, 0, 0, -10, 6, true, false, 0, nullptr},
      {"ht_ft", 1, 0, 15, 0, 0, false, true, 99, nullptr},
      {"ht_dither", 1, -10, 0, 0, 0, true, true, 3, "4,2,30,90,150,210,60,120,180,240"},
      {"grey_inverse", 2, 30, 40, 0, 0, true, false, 0, nullptr},
      {"colour", 5, 0, 0, 0, 0, false, false, 0, nullptr},
  };
  const Composition section = {"section_bw", 0, 0, 0, 20, 1, false, false, 0, nullptr};
  // None of these widths fills its rows to a multiple of four bytes, so row padding is exercised:
  // 117 pixels of 24 bits are 351 bytes in a row of 352.
  const Fixture fixtures[] = {{"b1", 123, 87, 1}, {"b8", 101, 77, 8}, {"b24", 117, 91, 24}};
  struct View {
    float zoom;
    bool fallback;
  };
  for (const Fixture& f : fixtures) {
    // One block serves the 18 canvases of its fixture, and is freed after the last of their rigs
    // has gone.
    void* preview = MakeFixture(f);
    for (const Composition& c : compositions)
      for (View v : {View{1.0f, false}, View{2.25f, false}, View{0.75f, true}}) {
        // A new rig for each grab keeps one composition's settings and area out of the next.
        ctest::Rig rig;
        PreviewParams& p = rig.context->preview;
        Set(p, c);
        // Area 0 in black and white with its own threshold and edge filter.
        const bool withSection = c.composition == 2 || c.composition == 5;
        if (withSection) {
          PreviewSection& s = p.sections[0];
          s.state = kRecordOn;
          s.x = 0.3f, s.y = 0.25f, s.width = 0.5f, s.length = 0.4f;
          s.xAvailable = s.yAvailable = s.widthAvailable = s.lengthAvailable = 1;
          s.composition = section.composition;
          s.threshold = section.threshold;
          s.thresholdEnabled = 1;
          s.filterKind = section.filter;
          p.currentSection = 0;
        }
        // The hook is set before Create, so the failing view section is already in force when the
        // canvas is created.
        TPrevCoWin& canvas = rig.Make(preview, withSection ? 1 : 0, [&](TPrevCoWin& k) {
          if (v.fallback) k.viewSectionFails = [] { return true; };
        });
        canvas.DirectResize(v.zoom);
        const QImage shot = rig.Grab();
        // The zoom becomes a percentage, as in b8_bw_z225 or b8_bw_z75_fallback.
        const std::string name = std::string(f.name) + "_" + c.name + "_z" + std::to_string(static_cast<int>(v.zoom * 100)) +
                                 (v.fallback ? "_fallback" : "");
        ptest::WriteBmpFile(gFolder + "/" + name + ".work.bmp", canvas.workingImage());
        void* grab = BlockOf(shot);
        ptest::WriteBmpFile(gFolder + "/" + name + ".grab.bmp", grab);
        TDIBfuncs::FreeDib(grab);
        const int vw = ptest::Width(canvas.viewImage()), vh = ptest::Height(canvas.viewImage());
        // The size the canvas asks its view for: the working image x zoom.
        const int mw = static_cast<int>(static_cast<float>(canvas.workingWidth()) * v.zoom);
        const int mh = static_cast<int>(static_cast<float>(canvas.workingHeight()) * v.zoom);
        std::ostringstream settings;
        // Brightness and contrast are written here and not by Settings, so the area gets no such
        // keys. The compared size is one less than the smaller of view and grab.
        settings << "model=;brightnessOn=1;contrastOn=1;gammaOn=0;gammaNumber=0;brightness=" << c.brightness
                 << ";contrast=" << c.contrast << ";" << Settings(c, "") << ";mw=" << mw << ";mh=" << mh
                 << ";vw=" << vw << ";vh=" << vh << ";fallback=" << v.fallback << ";cx=1;cy=1;cw="
                 << std::min(vw, shot.width()) - 1 << ";ch=" << std::min(vh, shot.height()) - 1;
        if (withSection) {
          const TRect b = canvas.areaBox(0).rect;
          settings << ";" << Settings(section, "s_") << ";sx0=" << b.left << ";sy0=" << b.top << ";sx1=" << b.right
                   << ";sy1=" << b.bottom;
        }
        std::fprintf(gList, "%s\tgrab\t%s.work.bmp\t%s.grab.bmp\t%s\n", name.c_str(), name.c_str(), name.c_str(),
                     settings.str().c_str());
      }
    TDIBfuncs::FreeDib(preview);
  }
  std::fclose(gList);
  return 0;
}
