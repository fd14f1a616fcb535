// DG_IMAGE / DAT_IMAGELAYOUT and the scan frame of the current mode file.

#include "ds_caps_table.h"

#include "ds_ops.h"
#include "ds_scan.h"
#include "ds_settings.h"
#include "ds_units.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kAreaSections[4] = {"XoffsetIMG", "YoffsetIMG", "WidthIMG", "LengthIMG"};

int Fail(dsResult* slot, TW_UINT16 cc) {
  dsSetResult(slot, TWRC_FAILURE, cc);
  return -1;
}

// The page the next transfer delivers: its sheet in the scan (from 1), its
// side (1 the front, 2 the back) and its one frame.
void Numbers(TW_IMAGELAYOUT* layout) {
  const int page = dsPageNumber > 0 ? dsPageNumber : 1;
  const bool duplex = GetPrivateProfileIntA("DoubleSide", "Current", 0, dsModeFile) == 1;
  layout->DocumentNumber = static_cast<TW_UINT32>(duplex ? (page + 1) / 2 : page);
  layout->PageNumber = duplex && page % 2 == 0 ? 2 : 1;
  layout->FrameNumber = 1;
}

void Answer(TW_IMAGELAYOUT* layout, const dsFrame& f) {
  Numbers(layout);
  layout->Frame.Left = dsFix32FromDouble(f.left);
  layout->Frame.Top = dsFix32FromDouble(f.top);
  layout->Frame.Right = dsFix32FromDouble(f.right);
  layout->Frame.Bottom = dsFix32FromDouble(f.bottom);
}

double FromFix(TW_FIX32 f) { return dsFix32ToDouble(f); }

// The physical width of the glass in inches, with its fraction.
double PhysicalWidth() {
  const dsCapRow* w = dsWorkingRow(ICAP_PHYSICALWIDTH);
  TW_FIX32 f{};
  if (w) std::memcpy(&f, &w->one.value, 4);
  return dsFix32ToDouble(f);
}

}  // namespace

bool dsReadFrame(dsFrame* out) {
  auto unit = static_cast<TW_UINT16>(dsCapValue(ICAP_UNITS, false, false));
  double xres = dsCapValue(ICAP_XRESOLUTION, false, false), yres = dsCapValue(ICAP_YRESOLUTION, false, false);
  double v[4];
  for (int k = 0; k < 4; ++k) {
    char text[64] = {};
    GetPrivateProfileStringA(kAreaSections[k], "Current", "", text, sizeof text, dsModeFile);
    int from = static_cast<int>(GetPrivateProfileIntA(kAreaSections[k], "CurrentUnits", 0, dsModeFile));
    if (from < 0 || from > 2) from = dsProfileInches;
    v[k] = dsParseDecimal(text);
    if (!dsConvertUnit(&v[k], k % 2 == 0 ? xres : yres, unit, from)) return false;
  }
  *out = {v[0], v[1], v[0] + v[2], v[1] + v[3]};
  return true;
}

int dsImageLayoutOp(dsTriplet* record, dsResult* slot) {
  auto* layout = static_cast<TW_IMAGELAYOUT*>(record->data);
  if (!layout) return Fail(slot, TWCC_BADVALUE);
  switch (record->msg) {
    case MSG_GET: {
      // Once the page's size is known the frame is what the device scans
      // (a line-art window in whole bytes), not the mode file's.
      if (dsPageSized && dsGetState() == dsS6) {
        Answer(layout, dsScanFrame(false));
        break;
      }
      dsFrame f{};
      if (!dsReadFrame(&f)) return Fail(slot, TWCC_OPERATIONERROR);  // pixels without a resolution
      dsSetScanFrame(f);
      Answer(layout, f);
      break;
    }
    case MSG_GETDEFAULT:
      Answer(layout, dsScanFrame(true));
      break;
    case MSG_RESET:
      dsSetScanFrame(dsScanFrame(true));
      Answer(layout, dsScanFrame(true));
      break;
    case MSG_SET: {
      if (!dsModeFile[0]) return Fail(slot, TWCC_OPERATIONERROR);  // no scanner open
      auto unit = static_cast<TW_UINT16>(dsCapValue(ICAP_UNITS, false, false));
      double left = FromFix(layout->Frame.Left), top = FromFix(layout->Frame.Top);
      double right = FromFix(layout->Frame.Right), bottom = FromFix(layout->Frame.Bottom);
      // A frame turned inside out has no area to scan.
      if (right < left || bottom < top) return Fail(slot, TWCC_BADVALUE);
      int code = dsToProfileUnit(&left, unit);
      dsToProfileUnit(&top, unit), dsToProfileUnit(&right, unit), dsToProfileUnit(&bottom, unit);
      if (code < 0) return Fail(slot, TWCC_BADVALUE);
      double physical = PhysicalWidth();
      dsConvertProfileUnit(&physical, dsCapValue(ICAP_XRESOLUTION, false, false), dsProfileInches, code);

      WritePrivateProfileStringA("DocumentSize", "Current", "0", dsModeFile);
      char unitText[16];
      std::snprintf(unitText, sizeof unitText, "%d", code);
      for (const char* section : kAreaSections) WritePrivateProfileStringA(section, "CurrentUnits", unitText, dsModeFile);
      WritePrivateProfileStringA("DocumentSize", "Unit00", unitText, dsModeFile);

      // Feeders that centre their documents centre a frame from the left edge.
      int adf = static_cast<int>(GetPrivateProfileIntA("Adf", "Current", 0, dsModeFile));
      char baseKey[16];
      std::snprintf(baseKey, sizeof baseKey, "Base%02d", adf);
      bool feeder = dsCapValue(CAP_FEEDERENABLED, false, false) != 0;
      if (GetPrivateProfileIntA("Adf", baseKey, 0, dsModeFile) == 2 && feeder && left == 0) {
        double width = right - left;
        left = (physical - width) / 2;
        right = left + width;
      }
      const double values[4] = {left, top, right - left, bottom - top};
      std::string data;
      for (int k = 0; k < 4; ++k) {
        char text[64];
        dsFormatDecimal(values[k], text, sizeof text);
        WritePrivateProfileStringA(kAreaSections[k], "Current", text, dsModeFile);
        if (k) data += ",";
        data += text;
      }
      WritePrivateProfileStringA("DocumentSize", "Data00", data.c_str(), dsModeFile);
      dsSetScanFrame({left, top, right, bottom});
      break;
    }
    default:
      return Fail(slot, TWCC_BADCAP);
  }
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}
