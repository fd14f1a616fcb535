// The triplet table, the gates and the state machine, called through
// DS_Entry as a source manager calls it.
#include "ds_memory.h"
#include "ds_scan.h"
#include "ds_unit_fixture.h"

#include <cstring>
#include <fstream>

namespace {

using dstest::DataSourceUnit;
namespace fs = std::filesystem;

constexpr TW_UINT32 kStates[] = {dsS3, dsS4, dsS5, dsS6, dsS7};
constexpr TW_UINT32 S3_7 = dsS3 | dsS4 | dsS5 | dsS6 | dsS7;
constexpr TW_UINT32 S4_6 = dsS4 | dsS5 | dsS6;
constexpr TW_UINT32 S4_7 = dsS4 | dsS5 | dsS6 | dsS7;
constexpr TW_UINT32 S5_7 = dsS5 | dsS6 | dsS7;
constexpr TW_UINT32 S6_7 = dsS6 | dsS7;
constexpr TW_UINT32 kSame = 0;

int StateNumber(TW_UINT32 mask) {
  for (int n = 1; n <= 8; ++n)
    if (mask == (1u << (n - 1))) return n;
  return -1;
}

struct Row {
  TW_UINT32 dg;
  TW_UINT16 dat, msg;
  TW_UINT32 allowed;
  TW_UINT16 rc, cc;  // the answer in an allowed state
  TW_UINT32 after;   // the state then (kSame: unchanged)
};

// Every triplet of the table. With no controller in the root, MSG_OPENDS fails
// after the marker and the scan start of MSG_ENABLEDS fails; the capability
// and layout operations answer their fallback; with no page pending every
// transfer fails and gives state 6 back.
const Row kTable[] = {
    {DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, dsS4, TWRC_SUCCESS, TWCC_SUCCESS, dsS3},
    {DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, dsS3, TWRC_FAILURE, TWCC_OPERATIONERROR, kSame},
    {DG_CONTROL, DAT_IDENTITY, MSG_GET, S3_7, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GET, S4_7, TWRC_FAILURE, TWCC_BADCAP, kSame},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, S4_7, TWRC_FAILURE, TWCC_BADCAP, kSame},
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETDEFAULT, S4_7, TWRC_FAILURE, TWCC_BADCAP, kSame},
    {DG_CONTROL, DAT_CAPABILITY, MSG_RESET, dsS4, TWRC_FAILURE, TWCC_BADCAP, kSame},
    {DG_CONTROL, DAT_CAPABILITY, MSG_SET, S4_6, TWRC_FAILURE, TWCC_BADCAP, kSame},
    {DG_CONTROL, DAT_CAPABILITY, MSG_QUERYSUPPORT, S4_7, TWRC_FAILURE, TWCC_BADCAP, kSame},
    {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, S5_7, TWRC_NOTDSEVENT, TWCC_SUCCESS, kSame},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, S6_7, TWRC_SUCCESS, TWCC_SUCCESS, dsS5},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_GET, S4_7, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    {DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, dsS6, TWRC_SUCCESS, TWCC_SUCCESS, dsS5},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, S4_6, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_GETDEFAULT, S4_6, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_RESET, dsS4, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    {DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, S4_6, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    {DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, S4_6, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    {DG_CONTROL, DAT_STATUS, MSG_GET, S3_7, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, S5_7, TWRC_SUCCESS, TWCC_SUCCESS, dsS4},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, dsS4, TWRC_FAILURE, TWCC_OPERATIONERROR, kSame},
    {DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, dsS4, TWRC_FAILURE, TWCC_BADCAP, kSame},
    {DG_CONTROL, DAT_XFERGROUP, MSG_GET, S4_6, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    // An empty record: no entry points in it.
    {DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, dsS3, TWRC_FAILURE, TWCC_BADVALUE, kSame},
    {DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, dsS6, TWRC_FAILURE, TWCC_OPERATIONERROR, dsS6},
    {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, S6_7, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    // No scanner open: the frames are empty, and there is no mode file to set.
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GET, S4_6, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_GETDEFAULT, S4_6, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_RESET, dsS4, TWRC_SUCCESS, TWCC_SUCCESS, kSame},
    {DG_IMAGE, DAT_IMAGELAYOUT, MSG_SET, dsS4, TWRC_FAILURE, TWCC_OPERATIONERROR, kSame},
    {DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, S6_7, TWRC_FAILURE, TWCC_OPERATIONERROR, dsS6},
    {DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, dsS6, TWRC_FAILURE, TWCC_OPERATIONERROR, dsS6},
};

// Triplets the data source does not answer, in any state.
const struct {
  TW_UINT32 dg;
  TW_UINT16 dat, msg;
} kUnknown[] = {
    {DG_CONTROL, DAT_CAPABILITY, MSG_GETFIRST},
    {DG_CONTROL, DAT_PARENT, MSG_OPENDSM},
    {DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT},
    {DG_CONTROL, DAT_ENTRYPOINT, MSG_GET},
    {DG_CONTROL, DAT_NULL, MSG_XFERREADY},
    {DG_CONTROL, 0x8001, MSG_GET},
    {DG_CONTROL, DAT_IMAGEINFO, MSG_GET},
    {DG_IMAGE, DAT_PALETTE8, MSG_GET},
    {DG_IMAGE, DAT_IDENTITY, MSG_CLOSEDS},
    {DG_IMAGE, DAT_CAPABILITY, MSG_GET},
    {DG_IMAGE, DAT_STATUS, MSG_GET},
    {DG_AUDIO, DAT_IDENTITY, MSG_GET},
    {0, DAT_IDENTITY, MSG_GET},
    {DG_CONTROL | DG_IMAGE, DAT_IDENTITY, MSG_GET},
    {0x8000, DAT_IDENTITY, MSG_GET},
};

class Dispatch : public DataSourceUnit {
 protected:
  TW_UINT16 Call(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) { return DS_Entry(&app_, dg, dat, msg, data); }
  TW_UINT16 Status() {
    TW_STATUS status{0xEEEE, 0xEEEE};
    EXPECT_EQ(Call(DG_CONTROL, DAT_STATUS, MSG_GET, &status), TWRC_SUCCESS);
    return status.ConditionCode;
  }
  alignas(16) unsigned char buffer_[4096]{};
  TW_IDENTITY app_{};
};

TEST_F(Dispatch, EveryTripletInEveryState) {
  for (const Row& row : kTable) {
    for (TW_UINT32 state : kStates) {
      std::memset(buffer_, 0, sizeof buffer_);
      dsSetState(state);
      dsSetLastCondition(0x77);
      dsPendingCount = 0;  // a scan whose pages have all been transferred
      void* data = row.dat == DAT_IMAGEFILEXFER ? nullptr : buffer_;
      TW_UINT16 rc = Call(row.dg, row.dat, row.msg, data);
      const bool allowed = (row.allowed & state) != 0;
      std::string where = "DAT 0x" + std::to_string(row.dat) + " MSG 0x" + std::to_string(row.msg) + " in state " +
                          std::to_string(StateNumber(state));
      EXPECT_EQ(rc, allowed ? row.rc : TWRC_FAILURE) << where;
      TW_UINT32 after = allowed && row.after != kSame ? row.after : state;
      EXPECT_EQ(StateNumber(dsGetState()), StateNumber(after)) << where;
      if (allowed && row.dat == DAT_STATUS) {
        EXPECT_EQ(reinterpret_cast<TW_STATUS*>(buffer_)->ConditionCode, 0x77) << "the condition before it";
      }
      if (allowed && row.dat == DAT_XFERGROUP) {
        EXPECT_EQ(*reinterpret_cast<TW_UINT32*>(buffer_), DG_CONTROL | DG_IMAGE);
      }
      EXPECT_EQ(Status(), allowed ? row.cc : TWCC_SEQERROR) << where;
      EXPECT_EQ(Status(), TWCC_SUCCESS) << "reported once: " << where;
      EXPECT_EQ(StateNumber(dsGetState()), StateNumber(after)) << "DAT_STATUS keeps the state: " << where;
    }
  }
}

TEST_F(Dispatch, UnknownTripletsAndGroupsAreBadProtocolInEveryState) {
  for (const auto& t : kUnknown) {
    for (TW_UINT32 state : kStates) {
      dsSetState(state);
      std::memset(buffer_, 0, sizeof buffer_);
      EXPECT_EQ(Call(t.dg, t.dat, t.msg, buffer_), TWRC_FAILURE) << t.dg << "/" << t.dat << "/" << t.msg;
      EXPECT_EQ(dsGetState(), state);
      EXPECT_EQ(Status(), TWCC_BADPROTOCOL) << t.dg << "/" << t.dat << "/" << t.msg;
    }
  }
}

TEST_F(Dispatch, MissingRecordIsBadValueAndTouchesNothing) {
  for (const Row& row : kTable) {
    if (row.dat == DAT_IMAGEFILEXFER) continue;  // takes no record
    for (TW_UINT32 state : kStates) {
      if (!(row.allowed & state)) continue;
      dsSetState(state);
      EXPECT_EQ(Call(row.dg, row.dat, row.msg, nullptr), TWRC_FAILURE) << row.dat << "/" << row.msg;
      EXPECT_EQ(dsGetState(), state);
      EXPECT_EQ(Status(), TWCC_BADVALUE) << row.dat << "/" << row.msg;
    }
  }
  EXPECT_EQ(DS_Entry(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GET, buffer_), TWRC_SUCCESS) << "no origin needed";
  EXPECT_EQ(dsInstanceMarker, nullptr);
}

TEST_F(Dispatch, RegistrationWidensFourRows) {
  struct {
    TW_UINT32 dg;
    TW_UINT16 dat, msg;
    TW_UINT32 written, tested;
  } rows[] = {
      {DG_CONTROL, DAT_CAPABILITY, MSG_SET, dsS4, S4_6},     {DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, dsS7, S6_7},
      {DG_IMAGE, DAT_IMAGEINFO, MSG_GET, dsS6, S6_7},        {DG_CONTROL, DAT_STATUS, MSG_GET, S4_7, S3_7},
      {DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, S5_7, S5_7},  // no operation row: keeps its own
      {DG_CONTROL, DAT_XFERGROUP, MSG_GET, S4_6, S4_6},
  };
  for (const auto& r : rows) {
    dsTriplet call{};
    call.dg = r.dg;
    call.dat = r.dat;
    call.msg = r.msg;
    ASSERT_EQ(dsFindTriplet(&call, 1), 1);
    EXPECT_EQ(call.statesWritten, r.written) << r.dat;
    EXPECT_EQ(call.statesTested, r.tested) << r.dat;
  }
  dsResetTripletTable();
  EXPECT_EQ(dsRegisterOps(dsOperationTable, dsOperationCount), dsOperationCount);
}

// Test operations put into the table in place of the real ones, to drive the
// gates around them.
int g_answer = 0;
TW_UINT16 g_count = 0;
TW_UINT32 g_stateSeen = 0;
int TestOp(dsTriplet* r, dsResult* slot) {
  g_stateSeen = dsGetState();
  if (r->dat == DAT_PENDINGXFERS && r->msg == MSG_ENDXFER) static_cast<TW_PENDINGXFERS*>(r->data)->Count = g_count;
  dsSetResult(slot, g_answer == 0 ? TWRC_SUCCESS : TWRC_FAILURE, g_answer == 0 ? TWCC_SUCCESS : TWCC_BUMMER);
  return g_answer;
}

void UseTestOp(TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, TW_UINT32 states) {
  dsTriplet op{};
  op.dg = dg;
  op.dat = dat;
  op.msg = msg;
  op.statesWritten = op.statesTested = states;
  op.operation = TestOp;
  ASSERT_EQ(dsRegisterOps(&op, 1), 1);
}

TEST_F(Dispatch, PendingGateEndsTheScanAtTheLastTransfer) {
  std::vector<std::string>* bridge = InstallBridge();
  ASSERT_TRUE(bridge);
  ASSERT_TRUE(dsBindUi());
  UseTestOp(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, S6_7);
  UseTestOp(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, dsS6);
  dsProgressWindow = w32test::CreateTestWindow(nullptr);
  TW_PENDINGXFERS pending{};

  g_answer = 0;
  g_count = 2;
  dsSetState(dsS7);
  EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  EXPECT_EQ(dsGetState(), dsS6) << "more pages: back to state 6";
  EXPECT_TRUE(bridge->empty());

  g_count = 0;
  EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_SUCCESS);
  EXPECT_EQ(dsGetState(), dsS5);
  EXPECT_EQ(*bridge, (std::vector<std::string>{"uifCloseProgressDialog", "uifEndOfScan"}));

  g_answer = -1;
  bridge->clear();
  dsSetState(dsS6);
  EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending), TWRC_FAILURE);
  EXPECT_EQ(dsGetState(), dsS6) << "a failed operation is answered at once";
  EXPECT_TRUE(bridge->empty());

  // MSG_RESET closes the scan whatever its operation answered; the
  // end-of-scan notice goes once per scan. (A closed progress dialog is
  // forgotten: a new one stands for the next scan's.)
  dsProgressWindow = w32test::CreateTestWindow(nullptr);
  EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_FAILURE);
  EXPECT_EQ(dsGetState(), dsS6);
  EXPECT_EQ(*bridge, (std::vector<std::string>{"uifCloseWaitingDialog", "uifCloseProgressDialog"}));
  g_answer = 0;
  dsEndOfScanSent = false;
  bridge->clear();
  w32test::DestroyTestWindow(dsProgressWindow);
  EXPECT_EQ(Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending), TWRC_SUCCESS);
  EXPECT_EQ(dsGetState(), dsS5);
  EXPECT_EQ(*bridge, (std::vector<std::string>{"uifCloseWaitingDialog", "uifEndOfScan"}))
      << "no progress dialog to close";
}

TEST_F(Dispatch, GatesMoveTheStateAroundTheirOperations) {
  UseTestOp(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, dsS6);
  UseTestOp(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, S5_7);
  UseTestOp(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, dsS4);
  UseTestOp(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, dsS4);

  g_answer = -1;
  dsSetState(dsS6);
  EXPECT_EQ(Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, buffer_), TWRC_FAILURE);
  EXPECT_EQ(g_stateSeen, dsS7) << "state 7 before the transfer runs";

  for (int answer : {-1, 0}) {
    g_answer = answer;
    dsSetState(dsS5);
    Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, buffer_);
    EXPECT_EQ(dsGetState(), answer == 0 ? dsS4 : dsS5);
    dsSetState(dsS4);
    Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, buffer_);
    EXPECT_EQ(dsGetState(), dsS4) << "enabling sets the state itself";
    dsSetState(dsS4);
    Call(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, buffer_);
    EXPECT_EQ(dsGetState(), answer == 0 ? dsS3 : dsS4);
  }
}

TEST_F(Dispatch, EventsAreNeverTheSourcesWhileNoDialogTakesThem) {
  MSG m{};
  TW_EVENT event{&m, 0x1234};
  for (HWND window : {static_cast<HWND>(nullptr), w32test::CreateTestWindow(nullptr)}) {
    dsUiWindow = window;
    dsSetState(dsS5);
    EXPECT_EQ(Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
    EXPECT_EQ(event.TWMessage, 0x1234) << "left as the application set it";
    EXPECT_EQ(Status(), TWCC_SUCCESS);
  }
  w32test::DestroyTestWindow(dsUiWindow);
  dsUiWindow = nullptr;
}

TEST_F(Dispatch, IdentityFromTypeIni) {
  TW_IDENTITY id{};
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_EQ(TW_UINT32{id.Id}, 0u);
  EXPECT_EQ(id.Version.MajorNum, 2);
  EXPECT_EQ(id.Version.MinorNum, 45);
  EXPECT_EQ(id.Version.Language, TWLG_USA);
  EXPECT_EQ(id.Version.Country, TWCY_JAPAN);
  EXPECT_STREQ(id.Version.Info, "KESTO TWAIN Driver Ver.2");
  EXPECT_EQ(id.ProtocolMajor, 1);
  EXPECT_EQ(id.ProtocolMinor, 7);
  EXPECT_EQ(TW_UINT32{id.SupportedGroups}, DG_CONTROL | DG_IMAGE | DF_DS2);
  EXPECT_STREQ(id.Manufacturer, "KESTO");
  EXPECT_STREQ(id.ProductFamily, "TWAIN Driver");
  EXPECT_STREQ(id.ProductName, "KESTO TWAIN Driver Ver.2");

  // At most 32 characters, cut on a character boundary.
  std::string name = std::string(31, 'n') + "\xC3\xA9" + "tail";
  std::ofstream(install_ / "type.ini", std::ios::binary) << "[Type]\r\nTWAINSelect=" << name << "\r\n";
  dsProcessDetach(false);
  dsProcessAttach();
  ASSERT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_GET, &id), TWRC_SUCCESS);
  EXPECT_EQ(std::string(id.ProductName), std::string(31, 'n'));
  EXPECT_EQ(std::string(id.Version.Info), std::string(31, 'n'));
}

// The source manager's side of DAT_ENTRYPOINT, recorded.
struct ManagerCall {
  pTW_IDENTITY origin, dest;
  TW_UINT32 dg;
  TW_UINT16 dat, msg;
  TW_MEMREF data;
};
std::vector<ManagerCall> g_managerCalls;
TW_UINT16 ManagerEntry(pTW_IDENTITY origin, pTW_IDENTITY dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                       TW_MEMREF data) {
  g_managerCalls.push_back({origin, dest, dg, dat, msg, data});
  return TWRC_SUCCESS;
}
int g_blocks = 0;
unsigned char g_block[64];
TW_HANDLE Allocate(TW_UINT32 size) {
  ++g_blocks;
  std::memset(g_block, 0x5A, sizeof g_block);
  return size <= sizeof g_block ? reinterpret_cast<TW_HANDLE>(0x700) : nullptr;
}
void Free(TW_HANDLE) { --g_blocks; }
TW_MEMREF Lock(TW_HANDLE h) { return h ? g_block : nullptr; }
void Unlock(TW_HANDLE) {}

TEST_F(Dispatch, EntryPointsCarryTheNoticesAndTheMemory) {
  g_managerCalls.clear();
  dsNotifyApp(MSG_XFERREADY);
  EXPECT_TRUE(g_managerCalls.empty()) << "no entry points: nowhere to send";
  std::size_t globals = w32test::GlobalLiveCount();
  TW_HANDLE own = dsAllocHandle(16);
  EXPECT_EQ(w32test::GlobalLiveCount(), globals + 1) << "global memory without the manager's";
  dsFreeHandle(own);

  TW_ENTRYPOINT ep{sizeof ep, ManagerEntry, Allocate, Free, Lock, Unlock};
  TW_ENTRYPOINT small = ep;
  small.Size = 20;
  TW_ENTRYPOINT noEntry = ep;
  noEntry.DSM_Entry = nullptr;
  for (TW_ENTRYPOINT* bad : {&small, &noEntry}) {
    EXPECT_EQ(Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, bad), TWRC_FAILURE);
    EXPECT_EQ(Status(), TWCC_BADVALUE);
  }
  ASSERT_EQ(Call(DG_CONTROL, DAT_ENTRYPOINT, MSG_SET, &ep), TWRC_SUCCESS);

  dsNotifyApp(MSG_CLOSEDSREQ);
  ASSERT_EQ(g_managerCalls.size(), 1u);
  EXPECT_EQ(g_managerCalls[0].origin, &dsIdentity);
  EXPECT_EQ(g_managerCalls[0].dest, &dsAppIdentity);
  EXPECT_EQ(g_managerCalls[0].dg, DG_CONTROL);
  EXPECT_EQ(g_managerCalls[0].dat, DAT_NULL);
  EXPECT_EQ(g_managerCalls[0].msg, MSG_CLOSEDSREQ);
  EXPECT_EQ(g_managerCalls[0].data, nullptr);

  TW_HANDLE h = dsAllocHandle(32);
  EXPECT_EQ(h, reinterpret_cast<TW_HANDLE>(0x700));
  EXPECT_EQ(g_blocks, 1);
  EXPECT_EQ(g_block[0], 0) << "zero-filled";
  EXPECT_EQ(g_block[31], 0);
  dsFreeHandle(h);
  EXPECT_EQ(g_blocks, 0);
  EXPECT_EQ(w32test::GlobalLiveCount(), globals);
}

TEST_F(Dispatch, TheMarkerIsHeldOnce) {
  ASSERT_EQ(dsClaimInstance(), 1);
  HANDLE held = dsInstanceMarker;
  EXPECT_EQ(dsClaimInstance(), 0) << "a second claim while held";
  EXPECT_EQ(dsInstanceMarker, held);
  dsReleaseInstance();
  EXPECT_EQ(dsInstanceMarker, nullptr);
  EXPECT_EQ(dsClaimInstance(), 1) << "free again";
  dsReleaseInstance();
  dsReleaseInstance();  // nothing held: nothing happens
}

TEST_F(Dispatch, OpenWhileTheMarkerIsHeldElsewhereIsMaxConnections) {
  HANDLE other = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 1, "$$tw32$$");
  ASSERT_NE(other, nullptr);
  TW_IDENTITY id{};
  EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
  EXPECT_EQ(Status(), TWCC_MAXCONNECTIONS);
  EXPECT_EQ(dsGetState(), dsS3);
  CloseHandle(other);
  EXPECT_EQ(Call(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &id), TWRC_FAILURE);
  EXPECT_EQ(Status(), TWCC_OPERATIONERROR) << "past the marker: no controller here";
  EXPECT_EQ(dsInstanceMarker, nullptr) << "released again";
}

TEST_F(Dispatch, ErrorReportsLoadTheBridgeForTheReport) {
  dsReportError(0x2612);  // no bridge: silent
  EXPECT_EQ(dsLastDeviceError, 0x2612);
  std::vector<std::string>* bridge = InstallBridge();
  ASSERT_TRUE(bridge);

  dsReportError(0x2612);
  dsReportError(dsUserCancel);
  dsParentWindow = w32test::CreateTestWindow(nullptr);
  dsReportError(0x8892);
  EXPECT_EQ(*bridge, (std::vector<std::string>{"uifError((nil),0x230d)", "uifError((nil),0x8892)"}))
      << "read-only profile shown as 0x230D; the user's cancel not shown; a window parent: the active window";
  EXPECT_EQ(dsLastDeviceError, 0x8892);
  EXPECT_EQ(dsUi.module, nullptr) << "unloaded after the report";

  ASSERT_TRUE(dsBindUi());
  HMODULE loaded = dsUi.module;
  w32test::DestroyTestWindow(dsParentWindow);
  dsParentWindow = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(0x4242));
  bridge->clear();
  dsReportError(0x3020);
  EXPECT_EQ(*bridge, (std::vector<std::string>{"uifError(0x4242,0x3020)"})) << "no window: the parent as it is";
  EXPECT_EQ(dsUi.module, loaded) << "a bridge that was loaded stays";
  dsParentWindow = nullptr;
}

TEST_F(Dispatch, UnboundCallsDoNothing) {
  EXPECT_EQ(dsStartJob(), dsJobNotBound);
  EXPECT_EQ(dsEndJob(), dsJobNotBound);
  EXPECT_EQ(dsDeviceOnLine(), dsJobNotBound);
  EXPECT_EQ(dsOperateScanner(2, 0, nullptr), dsJobNotBound);
  EXPECT_EQ(dsGetScannerData(1, 0, buffer_), dsJobNotBound);
  EXPECT_EQ(dsUifOpen(nullptr, "x", &dsOpenScanner), nullptr);
  EXPECT_EQ(dsUifShowProgressDialog(nullptr, 1), nullptr);
  EXPECT_EQ(dsUifClose() + dsUifSetProgress(1, 1) + dsUifCloseProgressDialog() + dsUifError(nullptr, 1) +
                dsUifEndOfScan() + dsUifOpenWaitingDialog(1, 0) + dsUifCloseWaitingDialog() +
                dsUifSelectionError(nullptr, 0, "a", "b"),
            0);
  dsOpenSubDialog(nullptr, 0, nullptr);
  dsCloseSubDialog();
  EXPECT_EQ(dsBindScanner(), 0) << "no controller in this root";
  EXPECT_EQ(dsBindUi(), 0);
  EXPECT_EQ(dsBindSubDialog(), 0);
  EXPECT_EQ(dsUnbindScanner(), 1);
  EXPECT_EQ(dsUnbindUi(), 1);
}

std::vector<UINT> g_dispatched;
LRESULT CALLBACK Count(HWND, UINT message, WPARAM, LPARAM) {
  g_dispatched.push_back(message);
  return 0;
}

TEST_F(Dispatch, DrainingDispatchesAndKeepsTheQuit) {
  g_dispatched.clear();
  HWND window = w32test::CreateTestWindow(Count);
  PostMessageA(window, WM_USER + 1, 0, 0);
  PostMessageA(window, WM_USER + 2, 0, 0);
  dsDrainMessages();
  EXPECT_EQ(g_dispatched, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));

  PostQuitMessage(3);
  dsDrainMessages();
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) << "the quit is put back";
  EXPECT_EQ(m.message, WM_QUIT);
  w32test::DestroyTestWindow(window);
}

}  // namespace
