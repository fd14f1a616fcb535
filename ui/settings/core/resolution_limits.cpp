// The limits of the X and Y resolution: the feeder kind's range and step,
// the link, the frame memory and the device's largest line and page; the
// enable helpers that switch a control with its label; the endorser
// imprint positions.

#include "settings/dialog_base.h"

#include "decimal_text.h"
#include "win32/messages.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace {

// Brings the X and Y resolution down to what the feeder, the frame memory and the device can take.
// LimitResolution changes the model: it applies the frame memory rule, then the device's pixel
// limits and FitResolution, and last the step. GetMaxResolution works out the highest allowed
// value in a similar way without storing it. The resolutions in AreaLimits are those used to
// convert pixels, so they must be set along with the model's values before anything is measured.
// ClampResolution supplies the common step that linked axes snap to.
constexpr std::size_t kValueField = 12;

double ValueOf(const char* text) { return dsParseDecimal(text); }

// A computed resolution as an int: only a finite value in range converts;
// anything else and anything below 1 gives 1, a value beyond INT_MAX gives
// INT_MAX.
int ToResolution(double v) {
  // Plus infinity becomes INT_MAX. Minus infinity and NaN give 1, since neither compares above 0.
  if (!std::isfinite(v)) return v > 0 ? INT_MAX : 1;
  // Rounds down because the value is an upper limit: 299.9 has to give 299, as 300 would already
  // exceed it.
  v = std::floor(v);
  if (v < 1) return 1;
  if (v > INT_MAX) return INT_MAX;
  return static_cast<int>(v);
}

// The highest resolution the frame rule does not reach, 599 for a frame resolution of 600. The
// subtraction is done in double, so 0 does not wrap around and ends as 1.
int BelowFrame(std::uint32_t frameResolution) {
  return ToResolution(static_cast<double>(frameResolution) - 1);
}

// Holds at most 11 characters and the terminator; longer texts are cut. The source must be a
// terminated string and the target a buffer of kValueField bytes.
void CopyField(char* out, const char* in) {
  std::size_t n = std::strlen(in);
  if (n > kValueField - 1) n = kValueField - 1;
  std::memcpy(out, in, n);
  out[n] = 0;
}

// The result indexes the active limits of a resolution. The double-side setting counts only when a
// feeder is chosen; feeder value 0 is contact whatever that setting says.
int FeederKind(const SettingsModel& m) {
  if (FeederValue(m) == 0) return kContact;
  return CurrentValue(m.DoubleSide) == 0 ? kSingleFeeder : kDoubleFeeder;
}

bool Linked(const SettingsModel& m) { return m.LinkIMG.current == 1; }

ResolutionSetting& Resolution(SettingsModel& m, int axis) { return axis ? m.YresolutionIMG : m.XresolutionIMG; }

// The frame-memory rule applies while there is a frame memory and one of
// the conversion resolutions reaches the frame resolution.
bool FrameRuleApplies(const AreaLimits& l) {
  return l.frameMemory != 0 && (static_cast<std::uint32_t>(l.resolutionX) >= l.frameResolution ||
                                static_cast<std::uint32_t>(l.resolutionY) >= l.frameResolution);
}

// a / b, or none (false) when b is not above 0 or the quotient not finite.
bool Quotient(double a, double b, double* out) {
  // Written as a negation so that a NaN divisor is refused too. On false the result is not set, so
  // callers must test the answer before using it.
  if (!(b > 0)) return false;
  const double q = a / b;
  if (!std::isfinite(q)) return false;
  *out = q;
  return true;
}

// An area's width and length in pixels and in inches. The pixel sizes hold only for the conversion
// resolutions in force when they were measured and have to be taken again after those change.
struct AreaSizes {
  double wPx, lPx, wIn, lIn;
};

AreaSizes Measure(const TDialog2& d, const char* width, int widthUnit, const char* length, int lengthUnit) {
  return {d.ConvertUnit(ValueOf(width), kPixels, widthUnit, kWidth, kRaiseToMinimum),
          d.ConvertUnit(ValueOf(length), kPixels, lengthUnit, kLength, kRaiseToMinimum),
          d.ConvertUnit(ValueOf(width), kInch, widthUnit, kWidth, kRaiseToMinimum),
          d.ConvertUnit(ValueOf(length), kInch, lengthUnit, kLength, kRaiseToMinimum)};
}

struct TableRow {
  int control, label;
};

// Each row pairs a control with its label, and -1 ends the table. A row that names the same number
// twice, such as 1209, stands for a control without a separate label.
constexpr TableRow kComboTable[] = {
    {1136, 1141}, {1137, 1142}, {1138, 1143}, {1139, 1144}, {1190, 1195}, {1191, 1196}, {1192, 1197},
    {1193, 1198}, {1194, 1199}, {1209, 1209}, {1301, 1304}, {1302, 1305}, {1303, 1306}, {1342, 1346},
    {1343, 1347}, {1344, 1348}, {1345, 1349}, {1367, 1372}, {1368, 1373}, {1370, 1374}, {1371, 1375},
    {-1, -1}};
constexpr TableRow kEditTable[] = {
    {1030, 1042}, {1031, 1043}, {1032, 1044}, {1033, 1045}, {1034, 1046}, {1035, 1047}, {1165, 1170},
    {1166, 1171}, {1218, 1220}, {1219, 1221}, {1240, 1243}, {1241, 1244}, {1271, 1277}, {1272, 1278},
    {1309, 1323}, {1310, 1324}, {1311, 1325}, {1312, 1326}, {1313, 1327}, {1314, 1328}, {1315, 1329},
    {1316, 1330}, {1317, 1331}, {1352, 1358}, {1353, 1359}, {1354, 1360}, {1355, 1361}, {1356, 1362},
    {1378, 1388}, {1379, 1391}, {1381, 1392}, {1382, 1393}, {1383, 1394}, {1384, 1395}, {1385, 1396},
    {-1, -1}};
// The counts include the end row, so they have to change along with any row added or removed.
static_assert(std::size(kComboTable) == 22 && std::size(kEditTable) == 36);

// The state is reversed from what one may expect: 0 enables, 1 disables, and any other value
// changes nothing. A control missing from the table is still switched, just without a label.
void EnableWithLabel(DialogItemsPort& items, const TableRow* table, HWND dialog, int id, int state) {
  if (state != 0 && state != 1) return;
  items.Enable(dialog, id, state == 0);
  for (const TableRow* row = table; row->control != -1; ++row) {
    if (row->control != id) continue;
    if (row->label != id) items.Enable(dialog, row->label, state == 0);
    return;
  }
}

}  // namespace

int TDialog2::SnapToStep(int maximum, int minimum, int step, int value) {
  if (step <= 0) step = 1;
  // The 64-bit value keeps the difference to the minimum from overflowing at extreme limits.
  std::int64_t v = value;
  if (v < minimum) v = minimum;
  if (v > maximum) v = maximum;
  // Steps count from the minimum, not from 0, and round down: with minimum 50 and step 100, a
  // value of 300 gives 50 + 250 / 100 * 100 = 250.
  v = minimum + (v - minimum) / step * step;
  if (v < minimum) v = minimum;
  if (v > maximum) v = maximum;
  return static_cast<int>(v);
}

// Tells whether the value lay within the range before snapping. A value moved only by the step
// still gives true, so a caller that wants to know of any change has to compare the value itself.
bool SnapRangeValue(TDialog2& d, ResolutionSetting* record) {
  SettingsModel& m = d.context().model;
  const ResolutionLimit& t = record->active[FeederKind(m)];
  int step = t.step <= 0 ? 1 : t.step;
  bool inside = true;
  std::int64_t v = record->current;
  if (v < t.minimum) v = t.minimum, inside = false;
  if (v > t.maximum) v = t.maximum, inside = false;
  // Linked axes must land on values both can take, so the common step replaces the axis's own.
  // ClampResolution has to have set it for the current feeder kind.
  if (Linked(m)) step = d.context().limits.linkStep <= 0 ? 1 : d.context().limits.linkStep;
  v = t.minimum + (v - t.minimum) / step * step;
  if (v < t.minimum) v = t.minimum;
  if (v > t.maximum) v = t.maximum;
  record->current = static_cast<int>(v);
  return inside;
}

int GetMinResolution(const TDialog2& d, int axis) {
  SettingsModel& m = d.context().model;
  return Resolution(m, axis).active[FeederKind(m)].minimum;
}

int TDialog2::LeastCommonMultiple(int a, int b) {
  // The smallest common multiple below a × b, else a × b: a / gcd × b.
  if (a < 1) a = 1;
  if (b < 1) b = 1;
  // Dividing before multiplying keeps the number small: 50 and 75 give 50 / 25 * 75 = 150. The
  // raised arguments keep the divisor above 0, and a result too large for an int stops at INT_MAX.
  const std::int64_t c = std::int64_t{a} / std::gcd(a, b) * b;
  return c > INT_MAX ? INT_MAX : static_cast<int>(c);
}

// Works through the maximum for both axes and then the minimum, so the minimum prevails if a
// table's limits contradict each other. A conversion resolution is changed only together with its
// model value.
void TDialog2::ClampResolution() {
  SettingsModel& m = context_.model;
  AreaLimits& l = context_.limits;
  const int kind = FeederKind(m);
  ResolutionSetting* records[2] = {&m.XresolutionIMG, &m.YresolutionIMG};
  int* conversion[2] = {&l.resolutionX, &l.resolutionY};
  for (int a = 0; a < 2; ++a) {
    const ResolutionLimit& t = records[a]->active[kind];
    if (records[a]->current > t.maximum) *conversion[a] = records[a]->current = t.maximum;
  }
  for (int a = 0; a < 2; ++a) {
    const ResolutionLimit& t = records[a]->active[kind];
    if (records[a]->current < t.minimum) *conversion[a] = records[a]->current = t.minimum;
  }
  const int stepX = m.XresolutionIMG.active[kind].step < 1 ? 1 : m.XresolutionIMG.active[kind].step;
  const int stepY = m.YresolutionIMG.active[kind].step < 1 ? 1 : m.YresolutionIMG.active[kind].step;
  // SnapRangeValue uses this step only while the axes are linked. Steps of 50 and 75 make it 150,
  // while equal steps are taken as they are.
  if (!Linked(m))
    l.linkStep = 1;
  else
    l.linkStep = stepX == stepY ? stepX : LeastCommonMultiple(stepX, stepY);
}

// Finds the highest resolution from r downwards at which the area fits the frame memory and the
// device. The checks take no resolution argument, so each trial value is put into the model and
// the conversion resolution, and both are restored at the end. The caller has to store the answer
// itself. If nothing fits, the search stops at the minimum, so the answer is not proof that the
// area fits.
int TDialog2::FitResolution(int r, int axis, const char* ownText, int ownUnit, const char* otherText, int otherUnit) {
  SettingsModel& m = context_.model;
  AreaLimits& l = context_.limits;
  ResolutionSetting& record = Resolution(m, axis);
  int& conversion = axis ? l.resolutionY : l.resolutionX;
  const int written = axis ? l.writtenY : l.writtenX;
  const int prevModel = record.current, prev = conversion;
  const int minimum = GetMinResolution(*this, axis);
  // The search starts no higher than the feeder kind's maximum: the answer
  // is clamped there afterwards anyway, and a typed 999999 would otherwise
  // be counted down one by one.
  const int maximum = record.active[FeederKind(m)].maximum;
  if (r > maximum && maximum >= minimum) r = maximum;
  if (r < 1) r = 1;
  const int sizeCode = axis ? kLength : kWidth;
  auto set = [&](int value) { record.current = conversion = value; };
  set(r);
  char rescaled[kValueField], own[kValueField], other[kValueField];
  CopyField(rescaled, ownText);
  // A pixel text belongs to the resolution at which it was written, so it is rescaled from there
  // to the trial resolution. Comparing it unscaled would measure a different area.
  RescalePixelText(rescaled, ownUnit, written, r);
  CopyField(own, rescaled);
  CopyField(other, otherText);
  if (!CheckFrameMemory(own, ownUnit, other, otherUnit, CompositionValue(m), sizeCode)) {
    while (r > minimum) {
      set(--r);
      // Each trial starts from fresh copies, so nothing a check leaves in the buffers can affect
      // the next one.
      CopyField(own, rescaled);
      CopyField(other, otherText);
      if (CheckFrameMemory(own, ownUnit, other, otherUnit, CompositionValue(m), sizeCode)) break;
    }
  }
  if (ValueOf(rescaled) > GetMaxExtent(ownUnit, sizeCode)) {
    while (r > minimum) {
      set(--r);
      // Rescaling starts from the original text each time; going on from the last result would add
      // up rounding errors with each step down.
      CopyField(rescaled, ownText);
      RescalePixelText(rescaled, ownUnit, written, r);
      if (ValueOf(rescaled) <= GetMaxExtent(ownUnit, sizeCode)) break;
    }
  }
  // Restoring both values lets GetMaxResolution call this as a plain question, in any order and
  // for either axis, without altering the settings.
  record.current = prevModel;
  conversion = prev;
  return r;
}

int GetMaxResolution(TDialog2& d, int axis) {
  SettingsModel& m = d.context().model;
  const AreaLimits& l = d.context().limits;
  const ResolutionLimit t = Resolution(m, axis).active[FeederKind(m)];
  const AreaSetting& width = m.WidthIMG;
  const AreaSetting& length = m.LengthIMG;
  const AreaSizes s = Measure(d, width.working, width.unit, length.working, length.unit);
  const bool linked = Linked(m);
  double mr = t.maximum;
  if (l.frameMemory != 0) {
    if (FrameRuleApplies(l)) {
      const double c = static_cast<double>(FrameCapacity(l.frameMemory, CompositionValue(m)));
      double q;
      // An empty width or length needs no frame memory: no bound from it.
      if (linked) {
        // Linked axes share one resolution, so the pixel count grows with its square. A capacity
        // of 9,000,000 over 10 by 10 inches gives 90,000 per square inch and so a resolution of
        // 300.
        if (Quotient(c, s.wIn * s.lIn, &q)) mr = std::floor(std::sqrt(q));
      } else if (axis == 0) {
        // With the other axis fixed, its pixels are a constant: a capacity of 9,000,000, a length
        // of 3000 pixels and a width of 10 inches give 300.
        if (Quotient(c, s.lPx * s.wIn, &q)) mr = std::floor(q);
      } else {
        if (Quotient(c, s.wPx * s.lIn, &q)) mr = std::floor(q);
      }
    }
    // The frame rule counts from the frame resolution upwards, so a bound below it is lifted to
    // one less than it: 400 becomes 599 when the frame resolution is 600. This can exceed the
    // feeder's maximum, which FitResolution and the final snap bring back.
    if (mr < static_cast<double>(l.frameResolution)) mr = BelowFrame(l.frameResolution);
  }
  double q;
  // The device's longest line sets a bound too: 5000 pixels over 8.5 inches allow 588. When
  // linked, width and length both limit the one value.
  if ((axis == 0 || linked) && Quotient(l.active.maximumWidthPixels, s.wIn, &q)) mr = std::floor(std::fmin(mr, q));
  if ((axis == 1 || linked) && Quotient(l.active.maximumLengthPixels, s.lIn, &q)) mr = std::floor(std::fmin(mr, q));
  int r = ToResolution(mr);
  const AreaSetting& own = axis ? length : width;
  const AreaSetting& other = axis ? width : length;
  // Linked axes have to satisfy both directions, so the smaller answer counts. C++ does not fix
  // which call runs first, which is harmless because each restores what it changed.
  if (linked)
    r = std::min(d.FitResolution(r, 1, length.working, length.unit, width.working, width.unit),
                 d.FitResolution(r, 0, width.working, width.unit, length.working, length.unit));
  else
    r = d.FitResolution(r, axis, own.working, own.unit, other.working, other.unit);
  r = d.FitResolution(r, axis, own.working, own.unit, other.working, other.unit);
  // The bounds above can end between two steps, so the snap comes last; it rounds down and so does
  // not lift the value above them, short of the minimum.
  return TDialog2::SnapToStep(t.maximum, t.minimum, t.step, r);
}

// The answer is false when the frame memory, the device, the fit or the step changed a value.
// Raising a value below 1 or making linked axes equal does not count. With force, both axes are
// lowered together even when they are not linked.
bool TDialog2::LimitResolution(int axis, bool force) {
  SettingsModel& m = context_.model;
  AreaLimits& l = context_.limits;
  // These are references into the model, so each assignment below changes the setting at once, and
  // measure sees the new values.
  int& X = m.XresolutionIMG.current;
  int& Y = m.YresolutionIMG.current;
  bool answer = true;
  if (X < 1) X = 1;
  if (Y < 1) Y = 1;
  l.resolutionX = X;
  l.resolutionY = Y;
  const AreaSetting& width = m.WidthIMG;
  const AreaSetting& length = m.LengthIMG;
  const bool linked = Linked(m);
  if (linked) {
    // The axis the caller names leads and the other one follows it.
    X = Y = axis ? Y : X;
    l.resolutionX = l.resolutionY = X;
  }
  // Measures the area at the current X and Y, on copies because rescaling rewrites the text. The
  // conversion resolutions must already equal X and Y, or the pixel sizes would belong to the old
  // ones.
  auto measure = [&]() {
    char w[kValueField], len[kValueField];
    CopyField(w, width.working);
    CopyField(len, length.working);
    RescalePixelText(w, width.unit, l.writtenX, X);
    RescalePixelText(len, length.unit, l.writtenY, Y);
    return Measure(*this, w, width.unit, len, length.unit);
  };
  AreaSizes s = measure();
  const double c = static_cast<double>(FrameCapacity(l.frameMemory, CompositionValue(m)));
  if (FrameRuleApplies(l) && c < s.wPx * s.lPx) {
    answer = false;
    const double below = static_cast<double>(l.frameResolution);
    double q;
    if (linked || force) {
      // A capacity of 16,000,000 over 10 by 4 inches gives 400,000 and a square root of 632. With
      // a frame resolution of 600 that stands; a result of 300 would be lifted to 599, where the
      // rule no longer applies.
      int r = Quotient(c, s.wIn * s.lIn, &q) ? ToResolution(std::sqrt(q)) : 1;
      if (r < below) r = BelowFrame(l.frameResolution);
      X = Y = r;
    } else if (axis == 0) {
      X = Quotient(c, s.lPx * s.wIn, &q) ? ToResolution(q) : 1;
      if (X < below) X = BelowFrame(l.frameResolution);
    } else {
      Y = Quotient(c, s.wPx * s.lIn, &q) ? ToResolution(q) : 1;
      if (Y < below) Y = BelowFrame(l.frameResolution);
    }
  }
  // The conversion has to follow before measuring again, since the pixel limits below need sizes
  // at the lowered resolution.
  l.resolutionX = X;
  l.resolutionY = Y;
  s = measure();
  // Width, then length: the device's longest line and page, then the fit.
  struct Axis {
    int maximumPixels;
    double pixels, inches;
    int& resolution;
    int& conversion;
    const AreaSetting& own;
    const AreaSetting& other;
  } axes[] = {{l.active.maximumWidthPixels, s.wPx, s.wIn, X, l.resolutionX, width, length},
              {l.active.maximumLengthPixels, s.lPx, s.lIn, Y, l.resolutionY, length, width}};
  // The sizes were measured once before the loop, while the resolutions are references. Both
  // passes therefore compare the same measurement but write straight into the model.
  for (int a = 0; a < 2; ++a) {
    Axis& x = axes[a];
    double q;
    if (x.maximumPixels < x.pixels) {
      x.conversion = Quotient(x.maximumPixels, x.inches, &q) ? ToResolution(q) : 1;
      answer = false;
    }
    // FitResolution puts back what it tried, so its answer takes effect only through this
    // assignment and the one to the conversion below.
    x.resolution = FitResolution(x.conversion, a, x.own.working, x.own.unit, x.other.working, x.other.unit);
    if (x.resolution != x.conversion) {
      x.conversion = x.resolution;
      answer = false;
    }
  }
  const int documentSize = CurrentValue(m.DocumentSize);
  if ((documentSize == 90 || documentSize == 91) && l.active.maximumWidth > 0) {
    // For these sizes the page is as wide as the device, so X may not exceed the device's own
    // density: 5100 pixels over 215.9 mm are 5100 * 25.4 / 215.9 = 600. The test for a width above
    // 0 guards the division.
    const double whole = l.active.maximumWidthPixels * 25.4 / l.active.maximumWidth;
    if (X > whole) {
      X = l.resolutionX = ToResolution(whole);
      answer = false;
    }
  }
  // Snapping comes after all the lowering, which can leave values between steps. The old value is
  // compared because the result of SnapRangeValue covers the range alone.
  for (ResolutionSetting* record : {&m.XresolutionIMG, &m.YresolutionIMG}) {
    const int before = record->current;
    SnapRangeValue(*this, record);
    if (record->current != before) answer = false;
  }
  if (linked) {
    // Different ranges can pull linked axes apart while snapping. The smaller value is taken for
    // both, so 400 and 300 give 300, and it is raised if it lies below the larger of the two
    // minimums.
    X = Y = std::min(X, Y);
    const int least = std::max(GetMinResolution(*this, 0), GetMinResolution(*this, 1));
    if (X < least) X = Y = least;
  }
  if (X < 1) X = 1;
  if (Y < 1) Y = 1;
  l.resolutionX = X;
  l.resolutionY = Y;
  return answer;
}

void TDialog2::EnableComboById(HWND dialog, int id, int state) {
  EnableWithLabel(*context_.items, kComboTable, dialog, id, state);
}

void TDialog2::EnableEditById(HWND dialog, int id, int state) {
  EnableWithLabel(*context_.items, kEditTable, dialog, id, state);
}

void TDialog2::EnableCombo(DialogItem control, int state) { EnableComboById(control.dialog, control.id, state); }

void TDialog2::EnableEdit(DialogItem control, int state) { EnableEditById(control.dialog, control.id, state); }

// Turns each endorser's offset from the image area into a position on the page, in that endorser's
// own unit. The image offsets are read from their working texts, so this has to run again after
// they change.
void TDialog2::UpdateImprintPositions() {
  SettingsModel& m = context_.model;
  // The list's count may be larger than the record array, so it is capped before it is used as an
  // index.
  const int count = m.EndorserNumberEND.count < kNumberedRecords ? m.EndorserNumberEND.count : kNumberedRecords;
  for (int i = 0; i < count; ++i) {
    EndorserSettings& e = m.endorsers[i];
    const int u = e.UnitEND.current;
    // The delta keeps its sign: an imprint left of or above the image area
    // comes before the offset and stops at the page's edge.
    auto position = [&](const AreaSetting& image, const AreaSetting& delta, int axis) {
      const double d = ValueOf(delta.delta);
      // The conversion gets the size without its sign, so that raising to a minimum cannot turn a
      // negative delta into a positive one. With the image at 2 inches, a delta of -0.5 gives 1.5,
      // and one of -3 gives -1 and so 0.
      const double moved = ConvertUnit(std::fabs(d), u, delta.deltaUnit, axis, kRaiseToMinimum);
      const double p = ConvertUnit(ValueOf(image.working), u, image.unit, axis, kRaiseToMinimum) +
                       (d < 0 ? -moved : moved);
      // Kept in single precision; a position beyond its range stops there.
      if (!(p > 0)) return 0.0f;
      return p > FLT_MAX ? FLT_MAX : static_cast<float>(p);
    };
    const float x = position(m.XoffsetIMG, e.XoffsetEND, kXoffset);
    const float y = position(m.YoffsetIMG, e.YoffsetEND, kYoffset);
    // The working text is rewritten only for the units 0 to 2; for any other number the old text
    // stays and is what gets copied below.
    if (u >= 0 && u <= 2) {
      dsFormatFixedAway(x, u == kInch ? 2 : 0, e.XoffsetEND.working, kValueField);
      dsFormatFixedAway(y, u == kInch ? 2 : 0, e.YoffsetEND.working, kValueField);
    }
    for (AreaSetting* s : {&e.XoffsetEND, &e.YoffsetEND}) {
      // The unit is set after both positions are computed and has to match the text just written.
      // The copy includes the terminator, so the value field must be able to hold the whole
      // working text.
      s->unit = u;
      std::memcpy(s->value, s->working, std::strlen(s->working) + 1);
    }
  }
  // Sent once, after all endorsers are updated. SendMessage returns when the dialog has handled
  // it, so the handler finds complete positions.
  SendMessageA(context_.mainDialog, UM_REFRESHPREVIEW, 1, 0);
}
