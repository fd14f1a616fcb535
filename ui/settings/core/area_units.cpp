// Conversion between inch, millimetre and pixels, and the smallest and
// largest value an offset or a size may take.

#include "settings/dialog_base.h"

#include <cmath>

namespace {

// Millimetres become inches by a division, not by a multiplication with a
// rounded 1/25.4, so that 25.4 mm is exactly one inch.
double Inches(double millimetres) { return millimetres / 25.4; }
constexpr double kSmallestSize = 10;  // millimetres

int AtLeastOne(int v) { return v < 1 ? 1 : v; }

// Far above the error of a single-precision number (6e-8 of it), far below
// the least distance of an exact result from a whole number (1/127 of a
// pixel or hundredth of an inch, for values up to 78,740).
constexpr double kRepresentationSlack = 1e-7;

}  // namespace

double WholeAtOrBelow(double x) {
  const double nearest = std::round(x);
  if (nearest > x && nearest - x <= kRepresentationSlack * std::fmax(1.0, std::fabs(x))) return nearest;
  return std::floor(x);
}

double TDialog2::ConvertUnit(double v, int target, int source, int axis, int clamp) const {
  if (!(v > 0) || !std::isfinite(v)) return 0;
  const AreaLimits& l = context_.limits;
  const bool y = (axis & 1) != 0;
  const double r = AtLeastOne(y ? l.resolutionY : l.resolutionX);
  const double s = AtLeastOne(y ? l.stepY : l.stepX);
  // Any unit other than inch and pixels acts as millimetres.
  if (source != kInch && source != kPixels) source = kMillimetre;
  if (target != kInch && target != kPixels) target = kMillimetre;
  double result = v;
  if (source == kInch) {
    if (target == kMillimetre) result = v * 25.4;
    if (target == kPixels) result = WholeAtOrBelow(v * r / s) * s;
  } else if (source == kMillimetre) {
    if (target == kInch) result = Inches(v);
    if (target == kPixels) result = WholeAtOrBelow(Inches(v) * r / s) * s;
  } else {
    if (target == kInch) result = v / r;
    if (target == kMillimetre) result = v * 25.4 / r;
    if (target == kPixels) result = WholeAtOrBelow(v / s) * s;
  }
  if (!std::isfinite(result)) result = 0;
  if (clamp == kRaiseToMinimum || clamp == kClampBoth) {
    const double minimum = GetMinExtent(target, axis);
    if (result < minimum) result = minimum;
  }
  if (clamp == kClampBoth) {
    const double maximum = GetMaxExtent(target, axis);
    if (result > maximum) result = maximum;
  }
  return result;
}

double TDialog2::GetMinExtent(int unit, int axis) const {
  const AreaLimits& l = context_.limits;
  const bool y = (axis & 1) != 0;
  double m = y ? l.active.minimumY : l.active.minimumX;
  if (axis & 2) m += kSmallestSize;
  const double r = AtLeastOne(y ? l.resolutionY : l.resolutionX);
  const double s = AtLeastOne(y ? l.stepY : l.stepX);
  if (unit == kPixels) return std::floor(std::ceil(Inches(m) * r) / s) * s;
  if (unit == kInch) return std::ceil(Inches(m) * 100) * 0.01;
  return m;
}

double TDialog2::GetMaxExtent(int unit, int axis) const {
  const AreaLimits& l = context_.limits;
  const bool y = (axis & 1) != 0;
  const double M = y ? l.active.maximumLength : l.active.maximumWidth;
  const double P = y ? l.active.maximumLengthPixels : l.active.maximumWidthPixels;
  const double r = AtLeastOne(y ? l.resolutionY : l.resolutionX);
  const double s = AtLeastOne(y ? l.stepY : l.stepX);
  const bool size = (axis & 2) != 0;
  const double smallest = GetMinExtent(unit, y ? kLength : kWidth);
  if (unit == kPixels) {
    const double t = std::floor(Inches(M) * r);
    const double x = size ? std::fmin(t, P) : t - smallest;
    return std::floor(x / s) * s;
  }
  if (unit == kInch) {
    const double t = std::floor(Inches(M) * 100) * 0.01;
    if (!size) return t - smallest;
    return P / r < t ? std::floor(P / r * 100) * 0.01 : t;
  }
  if (!size) return M - kSmallestSize;
  return std::fmin(P / r * 25.4, M);
}
