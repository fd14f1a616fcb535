// The model table: which device model class serves which scanner, by the
// inside product id that "Vendor.ini" gives for the device (16 characters,
// left-aligned, blank-padded). Shared by the SCSI and Still Image modules.
#pragma once

#include <model_names.h>

#include <cstring>

struct MODEL_TABLE_ROW {
  char szInsideProductID[17];
  int nClass;
};

constexpr MODEL_TABLE_ROW ModelRow(const char* name, int class_number) {
  MODEL_TABLE_ROW row{};
  int i = 0;
  for (; name[i] && i < 16; ++i) row.szInsideProductID[i] = name[i];
  for (; i < 16; ++i) row.szInsideProductID[i] = ' ';
  row.szInsideProductID[16] = '\0';
  row.nClass = class_number;
  return row;
}

inline constexpr MODEL_TABLE_ROW kModelTable[6] = {
    ModelRow(models::kScsiModel0, 0), ModelRow(models::kScsiModel1, 1), ModelRow(models::kScsiModel2, 1),
    ModelRow(models::kScsiModel3, 2), ModelRow(models::kScsiModel4, 3), ModelRow(models::kScsiModel5, 4),
};

// The class of the first row whose id equals the 16 characters given; -1 when none does.
inline int LookupModelClass(const char* inside_product_id) {
  for (const MODEL_TABLE_ROW& row : kModelTable)
    if (std::memcmp(row.szInsideProductID, inside_product_id, 16) == 0) return row.nClass;
  return -1;
}
