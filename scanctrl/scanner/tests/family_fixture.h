// A small family template set (root and four mode templates of the family
// with base 1000) and "Vendor.ini", written into a language folder, for the
// profile and controller tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace family_fixture {

// The mode template text for one mode number.
inline std::string mode_template(int mode) {
  std::ostringstream t;
  t << "[Adf]\r\nEnable=1\r\nCurrent=0\r\nDefault=0\r\nAvailable=0\r\n"
    << "[DoubleSide]\r\nEnable=1\r\nCurrent=0\r\nDefault=0\r\nAvailable=0\r\n"
    << "[DocumentSize]\r\nEnable=1\r\nCurrent=" << (mode == 1 ? 90 : 4) << "\r\nDefault=4\r\nAvailable=0,1,2,4,90,91,100\r\n"
    << "ItemName00=\"User\"\r\nItemName01=A3\r\nItemName02=A4\r\nItemName04=Letter\r\nItemName90=Auto\r\nItemName91=Auto2\r\n"
    << "ItemName100=\"Card\"\r\nUnit100=1\r\nData100=0,0,85,54\r\n"
    << "[OtherTAB]\r\nEnable=1\r\n[SectionTAB]\r\nEnable=1\r\n"
    << "[AutoBinarizationIMG]\r\nEnable=1\r\nCurrent=1\r\nDefault=0\r\n"
    << "[AutoBinarization]\r\nEnable=1\r\nCurrent=0\r\nDefault=0\r\nAvailable=0,1\r\n"
    << "[AutoSeparation]\r\nEnable=1\r\nCurrent=1\r\nDefault=0\r\nAvailable=0,1\r\n"
    << "[SectionNumberSEC]\r\nEnable=1\r\nCurrent=0\r\nDefault=0\r\nAvailable=0,1\r\n"
    << "[EdgeExtraction]\r\nEnable=1\r\nCurrent=1\r\n[Bolding]\r\nEnable=1\r\nCurrent=0\r\n"
    << "[Smoothing]\r\nEnable=1\r\nCurrent=0\r\n[NoiseRemoval]\r\nEnable=1\r\nCurrent=0\r\nAvailable=0,1,2\r\n";
  for (int n = 0; n < 2; ++n)
    for (const char* s : {"EdgeExtractionSEC", "BoldingSEC", "SmoothingSEC", "RemoveSpeckleSEC"})
      t << "[" << s << n << "]\r\nEnable=1\r\nCurrent=1\r\n";
  t << "[AreaRestrictionIMG]\r\nFrameMemory=0\r\nBoundary=32\r\n"
    << "[ImageCompositionIMG]\r\nEnable=1\r\nCurrent=" << (mode == 3 ? 2 : 0) << "\r\nDefault=0\r\nAvailable=0,1,2\r\n"
    << "[RealEndorser]\r\nEnable=0\r\nCurrentEnd=1\r\nDefaultEnd=0\r\nCurrentStr=\"A\"\r\nDefaultStr=\"B\"\r\n"
    << "[ScannerNameSEL]\r\nEnable=1\r\nAvailable=0,1,2,3\r\nItemName00=a\r\nItemName01=b\r\nItemName02=c\r\nItemName03=d\r\nCurrent=0\r\n"
    << "[ModeIconSAV]\r\nEnable=1\r\nIconFile00=C:\\WINDOWS\\Twain_32\\kesto_v2\\ui\\icon0.bmp\r\n"
       "IconFile01=C:\\WINDOWS\\Twain_32\\kesto_v2\\ui\\icon1.bmp\r\n"
    << "[GammaIMG]\r\nEnable=1\r\nCurrent=0\r\nDefault=0\r\n[DitherPattern]\r\nEnable=1\r\nCurrent=0\r\nDefault=0\r\n";
  return t.str();
}

inline std::string root_template() {
  std::ostringstream t;
  t << "[Mode]\r\nEnable=1\r\nAvailable=0,1,2,3\r\nCurrent=0\r\nDefault=0\r\n";
  for (int n = 0; n < 4; ++n)
    t << "ItemName0" << n << "=\"Mode " << n << "\"\r\nItemDel0" << n << "=0\r\nItemIcon0" << n
      << "=C:\\WINDOWS\\Twain_32\\kesto_v2\\ui\\icon" << n << ".bmp\r\nItemFile0" << n
      << "=C:\\WINDOWS\\Twain_32\\kesto_v2\\Profile\\English\\\r\n";
  return t.str();
}

// Writes the templates of family KSD-1100 and its "Vendor.ini" row.
inline void Install(const std::filesystem::path& languageFolder) {
  std::filesystem::create_directories(languageFolder / "KSD-1100");
  std::ofstream(languageFolder / "KSD-1100/KS1000RP.ini", std::ios::binary) << root_template();
  const char* suffix[] = {"SM", "PM", "OM", "FM"};
  for (int m = 0; m < 4; ++m)
    std::ofstream(languageFolder / ("KSD-1100/KS1000" + std::string(suffix[m]) + ".ini"), std::ios::binary)
        << mode_template(m);
  std::ofstream(languageFolder / "Vendor.ini", std::ios::binary)
      << "[KESTO___KSD-1100________]\r\nInsideID=KESTO___KSD-1100________\r\nVendorID=KESTO___KSD-1100________\r\n";
}

}  // namespace family_fixture
