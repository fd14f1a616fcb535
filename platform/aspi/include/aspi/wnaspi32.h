// The ASPI interface as this platform provides it: request blocks, status
// codes and the functions of "wnaspi32.dll" and of the Win32s bridge
// "aspibr32.dll".
//
// The request blocks keep the published 32-bit layout byte for byte, except
// that the fields holding an address (data pointer, completion event or
// routine, the block to abort) are pointer-sized: only our own code reads
// these blocks. The execute block stays 80 bytes with its command block at
// byte 48 and its sense area at byte 64; the checks below pin every offset.
//
// Concurrency: SendASPI32Command returns at once with SRB_Status 0 (pending)
// while a command runs; the layer completes it on a thread of its own,
// writing the result bytes first and SRB_Status last (release order), then
// sets the completion event (SRB_EVENT_NOTIFY) or calls the completion routine
// (SRB_POSTING). Read SRB_Status of a pending block with AspiStatus below. A
// request aborted with SC_ABORT_SRB is never touched again once the abort has
// returned, and no completion runs after it: the caller may free the block
// and its data at once.
#pragma once

#include <win32/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

// Commands (SRB_Cmd).
constexpr BYTE SC_HA_INQUIRY = 0x00;
constexpr BYTE SC_GET_DEV_TYPE = 0x01;
constexpr BYTE SC_EXEC_SCSI_CMD = 0x02;
constexpr BYTE SC_ABORT_SRB = 0x03;
constexpr BYTE SC_RESET_DEV = 0x04;

// Request status (SRB_Status, and the high byte of GetASPI32SupportInfo's low word).
constexpr BYTE SS_PENDING = 0x00;
constexpr BYTE SS_COMP = 0x01;
constexpr BYTE SS_ABORTED = 0x02;
constexpr BYTE SS_ABORT_FAIL = 0x03;
constexpr BYTE SS_ERR = 0x04;
constexpr BYTE SS_INVALID_CMD = 0x80;
constexpr BYTE SS_INVALID_HA = 0x81;
constexpr BYTE SS_NO_DEVICE = 0x82;
constexpr BYTE SS_INVALID_SRB = 0xE0;
constexpr BYTE SS_FAILED_INIT = 0xE4;
constexpr BYTE SS_NO_ADAPTERS = 0xE8;

// Request flags (SRB_Flags).
constexpr BYTE SRB_POSTING = 0x01;
constexpr BYTE SRB_ENABLE_RESIDUAL_COUNT = 0x04;
constexpr BYTE SRB_DIR_IN = 0x08;
constexpr BYTE SRB_DIR_OUT = 0x10;
constexpr BYTE SRB_EVENT_NOTIFY = 0x40;

// Host adapter status (SRB_HaStat).
constexpr BYTE HASTAT_OK = 0x00;
constexpr BYTE HASTAT_TIMEOUT = 0x09;
constexpr BYTE HASTAT_COMMAND_TIMEOUT = 0x0B;
constexpr BYTE HASTAT_MESSAGE_REJECT = 0x0D;
constexpr BYTE HASTAT_BUS_RESET = 0x0E;
constexpr BYTE HASTAT_PARITY_ERROR = 0x0F;
constexpr BYTE HASTAT_REQUEST_SENSE_FAILED = 0x10;  // CHECK CONDITION without a usable sense (none, or under 14 bytes)
constexpr BYTE HASTAT_SEL_TO = 0x11;
constexpr BYTE HASTAT_DO_DU = 0x12;
constexpr BYTE HASTAT_BUS_FREE = 0x13;
constexpr BYTE HASTAT_PHASE_ERR = 0x14;

// Target status (SRB_TargStat).
constexpr BYTE STATUS_GOOD = 0x00;
constexpr BYTE STATUS_CHKCOND = 0x02;
constexpr BYTE STATUS_BUSY = 0x08;
constexpr BYTE STATUS_RESCONF = 0x18;

constexpr std::size_t SENSE_LEN = 14;       // sense bytes the system asks for
constexpr std::size_t SRB_SENSE_AREA = 16;  // room for them in the execute block
constexpr BYTE DTYPE_SCANNER = 0x06;

// Completion routine of a posted request: called with the request block.
using ASPI_POSTPROC = void (*)(void* srb);

#pragma pack(push, 1)
// Host adapter inquiry (60 bytes).
struct SRB_HAInquiry {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE HA_Count;           // number of host adapters
  BYTE HA_SCSI_ID;         // the adapter's own SCSI id
  BYTE HA_ManagerId[16];
  BYTE HA_Identifier[16];
  BYTE HA_Unique[16];      // [0..1] alignment mask, [3] targets, [4..7] maximum transfer (little-endian)
  WORD HA_Rsvd1;
};

// Device type of one target (12 bytes).
struct SRB_GDEVBlock {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  BYTE SRB_DeviceType;     // peripheral device type; 6 a scanner
  BYTE SRB_Rsvd1;
};
#pragma pack(pop)

// Execute a SCSI command (80 bytes).
struct SRB_ExecSCSICmd {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  BYTE SRB_Target;
  BYTE SRB_Lun;
  WORD SRB_Rsvd1;
  DWORD SRB_BufLen;
  BYTE* SRB_BufPointer;
  BYTE SRB_SenseLen;
  BYTE SRB_CDBLen;
  BYTE SRB_HaStat;
  BYTE SRB_TargStat;
  BYTE SRB_Rsvd2[4];
  void* SRB_PostProc;      // HANDLE of the event (SRB_EVENT_NOTIFY) or ASPI_POSTPROC (SRB_POSTING)
  BYTE SRB_Rsvd3[8];
  BYTE CDBByte[16];
  BYTE SenseArea[SRB_SENSE_AREA];
};

// Abort a pending execute request.
struct SRB_Abort {
  BYTE SRB_Cmd;
  BYTE SRB_Status;
  BYTE SRB_HaId;
  BYTE SRB_Flags;
  DWORD SRB_Hdr_Rsvd;
  void* SRB_ToAbort;
};

static_assert(sizeof(SRB_HAInquiry) == 60);
static_assert(offsetof(SRB_HAInquiry, HA_Count) == 8);
static_assert(offsetof(SRB_HAInquiry, HA_Unique) == 42);
static_assert(sizeof(SRB_GDEVBlock) == 12);
static_assert(offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10);
static_assert(sizeof(SRB_ExecSCSICmd) == 80);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_Target) == 8);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 24);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 27);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 32);
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 48);
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 64);
static_assert(sizeof(SRB_Abort) == 16);

// SRB_Status of a block a command may still be running on.
inline BYTE AspiStatus(const void* srb) {
  auto* status = const_cast<BYTE*>(static_cast<const BYTE*>(srb) + 1);
  return std::atomic_ref<BYTE>(*status).load(std::memory_order_acquire);
}

// wnaspi32.dll. GetASPI32SupportInfo: the status in bits 8 to 15 (SS_COMP, or
// SS_NO_ADAPTERS / SS_FAILED_INIT) and the number of host adapters in bits 0 to 7.
using PFN_GetASPI32SupportInfo = DWORD (*)();
using PFN_SendASPI32Command = DWORD (*)(void* srb);

// aspibr32.dll, the Win32s bridge. utASPI16SendCommand codes:
constexpr int ASPI16_HA_INQUIRY = 11;   // the host adapter inquiry block
constexpr int ASPI16_GET_DEV_TYPE = 12; // the device type block
constexpr int ASPI16_EXEC_WAIT = 13;    // execute; returns when the command is complete
constexpr int ASPI16_EXEC_POST = 17;    // execute posted; returns SS_PENDING (0) or SS_COMP (1)
constexpr int ASPI16_POLL = 18;         // the posted request's state: 1 running, 2 complete
using PFN_utASPI16ControlInit = DWORD (*)();
using PFN_utASPI16SupportInfo = DWORD (*)();
using PFN_utASPI16SendCommand = DWORD (*)(void* srb, int code);
using PFN_utASPI16ControlDiscard = DWORD (*)();
// Forgets the posted request: a request still running is aborted first.
using PFN_utASPI16ClearFlags = DWORD (*)();

extern "C" {
W32_EXPORT DWORD GetASPI32SupportInfo();
W32_EXPORT DWORD SendASPI32Command(void* srb);
W32_EXPORT DWORD utASPI16ControlInit();
W32_EXPORT DWORD utASPI16SupportInfo();
W32_EXPORT DWORD utASPI16SendCommand(void* srb, int code);
W32_EXPORT DWORD utASPI16ControlDiscard();
W32_EXPORT DWORD utASPI16ClearFlags();
}
