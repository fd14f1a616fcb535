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

// A frame in inches in the current ICAP_UNITS (a length in pixels without a
// resolution stays as it is).
dsFrame InCurrentUnits(const dsFrame& inches) {
  auto unit = static_cast<TW_UINT16>(dsCapValue(ICAP_UNITS, false, false));
  double xres = dsCapValue(ICAP_XRESOLUTION, false, false), yres = dsCapValue(ICAP_YRESOLUTION, false, false);
  dsFrame f = inches;
  dsConvertUnit(&f.left, xres, unit, dsProfileInches);
  dsConvertUnit(&f.right, xres, unit, dsProfileInches);
  dsConvertUnit(&f.top, yres, unit, dsProfileInches);
  dsConvertUnit(&f.bottom, yres, unit, dsProfileInches);
  return f;
}

}  // namespace

bool dsReadFrame(dsFrame* out) {
  auto unit = static_cast<TW_UINT16>(dsCapValue(ICAP_UNITS, false, false));
  double xres = dsCapValue(ICAP_XRESOLUTION, false, false), yres = dsCapValue(ICAP_YRESOLUTION, false, false);
  return dsReadFrameKey("Current", unit, xres, yres, out);
}

bool dsReadFrameKey(const char* key, TW_UINT16 unit, double xres, double yres, dsFrame* out) {
  double v[4];
  for (int k = 0; k < 4; ++k) {
    char text[64] = {};
    GetPrivateProfileStringA(kAreaSections[k], key, "", text, sizeof text, dsModeFile);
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
      Answer(layout, InCurrentUnits(dsScanFrame(true)));
      break;
    case MSG_RESET: {
      // The default frame is set as a SET sets it, so the mode file and the
      // next GET answer it too.
      dsFrame f = InCurrentUnits(dsScanFrame(true));
      if (!dsModeFile[0]) {  // no scanner open: the table only
        dsSetScanFrame(dsScanFrame(true));
        Answer(layout, f);
        break;
      }
      TW_IMAGELAYOUT def{};
      def.Frame = {dsFix32FromDouble(f.left), dsFix32FromDouble(f.top), dsFix32FromDouble(f.right),
                   dsFix32FromDouble(f.bottom)};
      dsTriplet set = *record;
      set.msg = MSG_SET;
      set.data = &def;
      if (dsImageLayoutOp(&set, slot) < 0) return -1;
      Answer(layout, f);
      dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
      return 0;
    }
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
      // The frame is clipped to what the selected source scans.
      bool feederSelected = dsCapValue(CAP_FEEDERENABLED, false, false) != 0;
      double physical = 0, length = 0;
      dsDeviceArea(feederSelected, &physical, &length);
      dsConvertProfileUnit(&physical, dsCapValue(ICAP_XRESOLUTION, false, false), dsProfileMillimetres, code);
      dsConvertProfileUnit(&length, dsCapValue(ICAP_YRESOLUTION, false, false), dsProfileMillimetres, code);
      const double slack = code == dsProfilePixels ? 0.5 : code == dsProfileMillimetres ? 0.01 : 0.0005;
      bool clipped = false;
      auto clip = [&](double& v, double lo, double hi) {
        if (v < lo) v = lo, clipped = true;
        if (physical > 0 && v > hi + slack) v = hi, clipped = true;
      };
      if (physical > 0 && length > 0) {
        clip(left, 0, physical), clip(right, 0, physical);
        clip(top, 0, length), clip(bottom, 0, length);
      }
      if (!(right > left) || !(bottom > top)) return Fail(slot, TWCC_BADVALUE);  // nothing remains

      WritePrivateProfileStringA("DocumentSize", "Current", "0", dsModeFile);
      char unitText[16];
      std::snprintf(unitText, sizeof unitText, "%d", code);
      for (const char* section : kAreaSections) WritePrivateProfileStringA(section, "CurrentUnits", unitText, dsModeFile);
      WritePrivateProfileStringA("DocumentSize", "Unit00", unitText, dsModeFile);

      // Feeders that centre their documents centre a frame from the left edge.
      int adf = static_cast<int>(GetPrivateProfileIntA("Adf", "Current", 0, dsModeFile));
      char baseKey[16];
      std::snprintf(baseKey, sizeof baseKey, "Base%02d", adf);
      if (GetPrivateProfileIntA("Adf", baseKey, 0, dsModeFile) == 2 && feederSelected && left == 0) {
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
      dsCapSetValue(ICAP_SUPPORTEDSIZES, TWSS_NONE, 0, false);  // a frame of its own
      dsSetResult(slot, clipped ? TWRC_CHECKSTATUS : TWRC_SUCCESS, TWCC_SUCCESS);
      return 0;
    }
    default:
      return Fail(slot, TWCC_BADCAP);
  }
  dsSetResult(slot, TWRC_SUCCESS, TWCC_SUCCESS);
  return 0;
}
