// The capability table's helpers on the data source's objects: the feeder
// status decision, the unit conversions, and SETs in states that forbid them.
#include "ds_caps.h"
#include "ds_unit_fixture.h"
#include "ds_units.h"

#include <cmath>

namespace {

using dstest::DataSourceUnit;

TEST(DsFeederLoaded, DecisionTable) {
  constexpr int U = -1;  // the device does not tell
  struct Case {
    int adf, side;
    int words[6];  // paper, lift, cover, registration, jam, glass
    bool feederMode, loaded;
  };
  const Case cases[] = {
      {0, 0, {0, 0, 0, 0, 0, 0}, false, true},    // the flatbed
      {1, 2, {0, 0, 0, 0, 0, 0}, false, true},    // the second double-sided kind
      {4, 2, {0, 0, 0, 1, 0, 1}, false, true},
      {1, 0, {0, U, U, U, U, U}, false, false},   // paper-present feeders: the paper word
      {1, 0, {1, U, U, U, U, U}, false, true},
      {1, 0, {U, U, U, U, U, U}, false, true},    // unknown is not "no paper"
      {2, 1, {0, 0, 0, 1, 0, 0}, false, false},
      {11, 0, {0, 0, 0, 1, 0, 0}, false, false},
      {12, 0, {0, 0, 0, 1, 0, 0}, false, false},
      {14, 0, {0, 0, 0, 1, 0, 0}, false, false},
      {14, 0, {1, 0, 0, 0, 0, 0}, false, true},
      {3, 0, {0, 0, 0, 0, 0, 0}, false, true},    // other feeder codes
      {13, 0, {0, 0, 0, 0, 0, 0}, false, true},
      // Feeder code 4: registration and paper first, then the glass.
      {4, 0, {U, 0, 0, 1, 0, 1}, false, true},
      {4, 0, {0, 0, 0, U, 0, 1}, false, true},
      {4, 0, {0, 0, 0, 1, 0, U}, false, false},
      {4, 0, {0, 0, 0, 0, 0, U}, false, true},
      {4, 0, {1, 0, 0, 1, 0, U}, false, true},
      {4, 0, {1, 0, 0, 1, 0, 1}, false, true},   // paper present
      {4, 0, {0, 0, 0, 0, 0, 1}, false, true},   // no registration paper
      {4, 0, {0, 0, 0, 1, 0, 1}, true, false},   // a document on the glass
      {4, 0, {0, 0, 0, 1, 0, 0}, false, false},
      {4, 0, {0, 0, 0, 1, 0, 0}, true, true},    // the scan's feeder mode
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "adf " << c.adf << " side " << c.side << " paper " << c.words[0]
                                    << " registration " << c.words[3] << " glass " << c.words[5]);
    EXPECT_EQ(dsFeederLoadedDecision(c.adf, c.side, c.words, c.feederMode), c.loaded);
  }
}

TEST(DsUnits, ConversionsAndZeroResolutions) {
  struct Case {
    double value, resolution;
    TW_UINT16 twain;
    int profile;
    bool ok;
    double expected;
  };
  const Case cases[] = {
      {2, 300, TWUN_CENTIMETERS, dsProfileInches, true, 5.08},
      {2, 300, TWUN_PIXELS, dsProfileInches, true, 600},
      {254, 300, TWUN_INCHES, dsProfileMillimetres, true, 10},
      {254, 300, TWUN_CENTIMETERS, dsProfileMillimetres, true, 25.4},
      {254, 300, TWUN_PIXELS, dsProfileMillimetres, true, 3000},
      {600, 300, TWUN_INCHES, dsProfilePixels, true, 2},
      {600, 300, TWUN_CENTIMETERS, dsProfilePixels, true, 5.08},
      {600, 0, TWUN_INCHES, dsProfilePixels, false, 600},  // nothing to divide by
      {600, 0, TWUN_PIXELS, dsProfilePixels, true, 600},
      {3, 300, 9, dsProfileInches, true, 3},               // pairs not listed
  };
  for (const Case& c : cases) {
    double v = c.value;
    EXPECT_EQ(dsConvertUnit(&v, c.resolution, c.twain, c.profile), c.ok) << c.value << " " << c.profile;
    EXPECT_NEAR(v, c.expected, 1e-9) << c.value << " " << c.profile;
  }
  double px = 600;
  EXPECT_TRUE(dsConvertProfileUnit(&px, 400, dsProfilePixels, dsProfileMillimetres));
  EXPECT_NEAR(px, 38.1, 1e-9);
  double zero = 600;
  EXPECT_FALSE(dsConvertProfileUnit(&zero, 0, dsProfilePixels, dsProfileInches));
  EXPECT_EQ(zero, 600);
  TW_FIX32 f = dsFix32FromDouble(8.5);
  EXPECT_EQ(f.Whole, 8);
  EXPECT_EQ(f.Frac, 0x8000);
  EXPECT_EQ(dsFix32ToDouble(f), 8.5);
  f = dsFix32FromDouble(1e9);  // beyond 16 bits: the largest whole part
  EXPECT_EQ(f.Whole, 32767);
}

class DsCapStates : public DataSourceUnit {};

// A request the rows would take is refused in the states that forbid it,
// and the state stays.
TEST_F(DsCapStates, SetAndResetOnlyWhereAllowed) {
  TW_IDENTITY app{};
  struct Case {
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
    TW_UINT32 state;
  } cases[] = {
      {DG_CONTROL, DAT_CAPABILITY, MSG_SET, dsS3}, {DG_CONTROL, DAT_CAPABILITY, MSG_SET, dsS7},
      {DG_CONTROL, DAT_CAPABILITY, MSG_RESET, dsS5}, {DG_CONTROL, DAT_CAPABILITY, MSG_RESET, dsS6},
      {DG_CONTROL, DAT_CAPABILITY, MSG_GET, dsS3},   {DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, dsS5},
      {DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, dsS6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dat " << c.dat << " msg " << c.msg << " state mask " << c.state);
    TW_CAPABILITY cap{};
    cap.Cap = ICAP_BRIGHTNESS;
    cap.ConType = TWON_ONEVALUE;
    TW_IMAGELAYOUT layout{};
    void* data = c.dat == DAT_CAPABILITY ? static_cast<void*>(&cap) : static_cast<void*>(&layout);
    dsSetState(c.state);
    EXPECT_EQ(DS_Entry(&app, c.dg, c.dat, c.msg, data), TWRC_FAILURE);
    TW_STATUS status{};
    DS_Entry(&app, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    EXPECT_EQ(status.ConditionCode, TWCC_SEQERROR);
    EXPECT_EQ(dsGetState(), c.state);
    TW_HANDLE answered = cap.hContainer;  // the record is packed: no reference to its field
    EXPECT_EQ(answered, nullptr);
  }
}

}  // namespace
