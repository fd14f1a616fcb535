// The invented model and family names of the product line, in one place.
//
// Every name is at most 16 characters and holds no blank and no "_", because
// "Vendor.ini" pads vendor and product ids with "_" to 8 and 16 characters
// and the controller cuts the product name at its first "_".
#pragma once

namespace models {

constexpr const char kVendor[] = "KESTO";

// SCSI document scanners, in the order of the SCSI module's model table
// (classes 0, 1, 1, 2, 3, 4).
constexpr const char kScsiModel0[] = "KSD-1100";
constexpr const char kScsiModel1[] = "KSD-2200";
constexpr const char kScsiModel2[] = "KSD-2250";
constexpr const char kScsiModel3[] = "KSD-3300";
constexpr const char kScsiModel4[] = "KSD-4400";
constexpr const char kScsiModel5[] = "KSD-5500";

// Network device families of the network module.
constexpr const char kNetFamily0[] = "KSN-6600";
constexpr const char kNetFamily1[] = "KSN-7700";

// The one model whose behaviour the data source and the settings program key
// by its display name (the name cut before its first "(").
constexpr const char kXr880[] = "XR880";

constexpr bool ValidName(const char* s) {
  int n = 0;
  for (; s[n]; ++n)
    if (s[n] == ' ' || s[n] == '_') return false;
  return n > 0 && n <= 16;
}
static_assert(ValidName(kScsiModel0) && ValidName(kScsiModel1) && ValidName(kScsiModel2) &&
              ValidName(kScsiModel3) && ValidName(kScsiModel4) && ValidName(kScsiModel5) &&
              ValidName(kNetFamily0) && ValidName(kNetFamily1) && ValidName(kXr880));

// The model groups that the data source and the settings program key
// behaviour on (compared with the open scanner's model name cut before its
// first "("): the feed-control group, the status-firmware group, and the
// names that the wait-cancel group adds to the feed-control group. The
// original product line had 12, 30 (one name twice) and 14 names here; ours
// hold the invented names.
constexpr const char* kFeedControl[] = {kScsiModel3, kScsiModel4, kNetFamily1};
constexpr const char* kStatusFirmware[] = {kScsiModel1, kScsiModel2, kNetFamily0};
constexpr const char* kWaitCancelMore[] = {kScsiModel5, kNetFamily0};

}  // namespace models
