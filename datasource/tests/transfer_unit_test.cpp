// The memory transfer's checks of the application's buffer against the line
// size, on the data source's objects without a controller.
#include "ds_unit_fixture.h"

#include "ds_entry.h"
#include "ds_globals.h"
#include "ds_scan.h"

#include <vector>

namespace {

using dstest::DataSourceUnit;

class MemoryBuffer : public DataSourceUnit {};

TEST_F(MemoryBuffer, ZeroLineSizeAndShortBuffersFailWithoutTouchingThePage) {
  struct {
    std::int32_t bytesPerLine;
    TW_UINT32 length;
    TW_UINT32 rowOffset;
    TW_UINT16 cc;
    TW_UINT32 stateAfter;
  } cases[] = {
      {0, 32000, 0, TWCC_OPERATIONERROR, dsS6},  // no line size: nothing to divide by
      {800, 799, 0, TWCC_BADVALUE, dsS6},        // not one line
      {800, 0, 0, TWCC_BADVALUE, dsS6},
      {800, 799, 40, TWCC_BADVALUE, dsS7},  // midway through the page the transfer stays open
  };
  std::vector<std::uint8_t> buffer(32000);
  for (const auto& c : cases) {
    dsSetState(dsS6);
    dsPendingCount = 1;
    dsPageSized = true;
    dsPageBlock.width = c.bytesPerLine;
    dsPageBlock.length = 100;
    dsPageBlock.bytesPerLine = c.bytesPerLine;
    dsRowOffset = c.rowOffset;
    TW_IMAGEMEMXFER x{};
    x.Memory = {TWMF_APPOWNS | TWMF_POINTER, c.length, buffer.data()};
    EXPECT_EQ(DS_Entry(nullptr, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x), TWRC_FAILURE);
    EXPECT_EQ(dsGetLastCondition(), c.cc);
    EXPECT_EQ(dsGetState(), c.stateAfter);
    EXPECT_EQ(TW_UINT32{x.BytesWritten}, 0u);
    EXPECT_EQ(TW_UINT32{x.YOffset}, c.rowOffset);
    EXPECT_EQ(dsPendingCount, 1) << "the page is still pending";
    EXPECT_EQ(dsRowOffset, c.rowOffset);
  }
}

}  // namespace
