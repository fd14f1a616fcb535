// The device model classes: one class per family of document scanners, over
// whichever command transport the module gives them (CDevCommand).
//
//   CObject - CDevModel - CDevModel0, CDevModel1, CDevModel2, CDevModel3
//                                                 CDevModel2 - CDevModel4
//
// Each operation answers a bare 16-bit code (the control class adds its
// module number). Operations a family does not offer answer 0x1010 without
// sending anything or touching the caller's buffer.
//
// The settings pages (feeder, motion, imprinter, wait mode) differ from family
// to family in their structure and are the classes' own overrides. The device
// information, tables, window, image transfer, feeder status and paper size
// operations are one implementation in CDevModel that follows the family's
// rules by its class number (identity page, gamma read length, dither
// patterns at open, window sections, feeder status bits, width or size-code
// reports).
#pragma once

#include "dev_command.h"
#include "sense_table.h"

#include <mfc/afx.h>
#include <scn_records.h>
#include <win32/types.h>

#include <functional>
#include <memory>
#include <span>

// The identity a device object is made with: the names of its browse entry.
struct DEV_IDENTITY {
  char szVendorID[8];    // not terminated
  char szProductID[16];  // not terminated
  char szRevision[4];    // not terminated
};

// Bare codes of the device model classes.
constexpr DWORD kDevMissing = 0x1000;
constexpr DWORD kDevUnsupported = 0x1010;
constexpr DWORD kDevNoMemory = 0x1020;

class CDevModel : public CObject {
 public:
  ~CDevModel() override;
  CDevModel(const CDevModel&) = delete;
  CDevModel& operator=(const CDevModel&) = delete;

  virtual DWORD GetInfomation(SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither);
  virtual DWORD SetADFMode(SCN_ADF_MOTION* adf) = 0;
  virtual DWORD SetParam(SCN_MOTION* motion) = 0;
  virtual DWORD SetWindow(int side, SCN_WINDOW* window);
  virtual DWORD GetImage(DWORD wanted, BYTE* buffer, DWORD* received, DWORD bytes_per_line);
  virtual DWORD GetADFStatus(SCN_FEED_STATUS* status);
  // selector 0 detect the width, 1 the length, 2 fill the size record
  virtual DWORD GetPaperSize(int selector, SCN_PAPER_SIZE* size);
  virtual DWORD StopImage();
  virtual DWORD SetEndorser(int stamp, SCN_MOTION_ENDORSER* endorser) = 0;
  virtual DWORD ScanWaitMode(int mode) = 0;
  // The last sense (every family). The service and tuning data below are
  // offered by single families only (family 0; the skew data family 1); the
  // others, and kinds outside those listed, answer 0x1010 without sending
  // anything or touching the buffer.
  virtual DWORD GetSenseData(SCN_IFC_LASTSENSE* sense);
  virtual DWORD GetSensorData(void* buffer);
  virtual DWORD GetServiceData(void* buffer);
  virtual DWORD GetSkewData(void* buffer);
  virtual DWORD GetMaintenamceData(void* buffer);
  virtual DWORD SetMaintenamceData(void* buffer);
  virtual DWORD GetAutoSeparationData(int kind, void* buffer);
  virtual DWORD SetAutoSeparationData(int kind, void* buffer);
  virtual DWORD GetAutoBinarizationData(int kind, void* buffer);
  virtual DWORD SetAutoBinarizationData(int kind, void* buffer);
  virtual DWORD GetDitherData(int id, SCN_DITHER_DATA* dither);
  virtual DWORD SetDitherData(int id, SCN_DITHER_DATA* dither);
  virtual DWORD GetGammaData(int id, SCN_GAMMA_DATA* gamma);
  virtual DWORD SetGammaData(int id, SCN_GAMMA_DATA* gamma);
  // kind 32 reads the imprinter text, 33 writes it; 16 / 17 switch it on / off.
  virtual DWORD OperateHardEndorser(int kind, char* text);
  virtual DWORD SetHardEndorser(int kind);

  // Called by the control class directly.
  DWORD ReserveUnit();
  DWORD ReleaseUnit();
  DWORD SetPaperPos(int position);  // OBJECT POSITION with the position as its action, count 0
  DWORD TestUnitReady();
  DWORD GetUnitStatus();            // the transport's unit status (SCSI: TEST UNIT READY)

  // The family's class number (0 to 4) and sense table.
  virtual int ClassNumber() const = 0;
  virtual std::span<const SENSE_TABLE_ROW> SenseTable() const = 0;

  // Whole lines of bytes_per_line that fit wanted and the maximum transfer; 0
  // when bytes_per_line is 0 or not even one line fits.
  DWORD GetBlockSize(DWORD wanted, DWORD bytes_per_line) const;

  CDevCommand& Command() { return *m_pCommand; }
  // The identity and capabilities the last GetInfomation read.
  const SCN_SPEC& DeviceInfo() const { return m_Spec; }
  const SCN_MOTION& Motion() const { return m_Motion; }
  const SCN_ADF_MOTION& FeederSettings() const { return m_AdfMotion; }
  const SCN_WINDOW& Window() const { return m_Window; }
  const SCN_FEED_STATUS& FeedStatus() const { return m_FeedStatus; }
  // The paper block of the last width and length detection (pixels).
  DWORD DetectedXOffset() const { return m_PaperBlock[kPaperXOffset]; }
  DWORD DetectedWidth() const { return m_PaperBlock[kPaperWidth]; }
  DWORD DetectedLength() const { return m_PaperBlock[kPaperLength]; }

 protected:
  // Takes the transport and installs the class's sense table in it.
  CDevModel(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command,
            std::span<const SENSE_TABLE_ROW> table);

  // MODE SELECT of one vendor page in a 12-byte parameter list: page code,
  // length 6, page bytes 2 to 7 (six bytes).
  DWORD SelectPage(BYTE page, const BYTE (&bytes)[6]);
  // Steps the families share (Parts of the feeder and motion settings).
  DWORD SetCommonPages(const SCN_MOTION* motion);
  DWORD SelectWaitModePage(int mode);           // page 0x2B and the transport's wait mode
  DWORD SelectImprinter(int stamp);             // page 0x27
  DWORD SendImprintText(const char* text, int length);
  // Families 1 and 3: feeder page 0x26 with the wait bits; the feeder copy is kept.
  DWORD SelectFeederPageWithWait(SCN_ADF_MOTION* adf);
  // Families 0, 2 and 4: the common pages, then the imprinter when the device has one.
  DWORD SetParamWithImprinter(SCN_MOTION* motion);
  // Page 0x27 with the stamp (off without text), then the text while on.
  DWORD SelectImprint(int stamp, SCN_MOTION_ENDORSER* endorser);

  // READ of device data into a work block; the READ's status.
  DWORD ReadDeviceData(int type, int qualifier, DWORD length, BYTE* block);
  // READ of device data into a work block, convert (into the caller's
  // record, or the record into the block), and with send the block sent back
  // with SEND; a failed READ is answered and nothing else is done.
  DWORD ExchangeDeviceData(int type, int qualifier, DWORD length, void* buffer, bool send,
                           const std::function<void(BYTE*)>& convert);

  // Steps of GetInfomation.
  DWORD ReadIdentityPage(SCN_SPEC* spec);
  DWORD ReadResolutionPage(SCN_SPEC* spec);
  DWORD ReadGammaTables(SCN_GAMMA* gamma);
  DWORD ReadDitherPatterns(SCN_DITHER* dither);
  // One table of the device (READ of data type 3, gamma, or 2, dither): the
  // two leading bytes (id and grey bits, or rows and columns) and a new block
  // of the table's bytes (0 when the table is empty); *table_failed tells a
  // table block that could not be had from any other failure.
  DWORD ReadTable(int type, int qualifier, DWORD length, BYTE* first, BYTE* second, HGLOBAL* table,
                  bool* table_failed = nullptr);
  // SEND of a table: the two leading bytes, then size bytes from the caller's block.
  DWORD SendTable(int type, int qualifier, BYTE first, BYTE second, SIZE_T size, HGLOBAL table);
  DWORD GammaReadLength() const;
  // The descriptor of window 0 (320 bytes at d) from the window record, and
  // the family's section descriptors within it.
  void BuildWindowDescriptor(BYTE* d, const SCN_WINDOW* window) const;
  void BuildSectionDescriptors(BYTE* d, const SCN_WINDOW_SECTION* sections) const;
  // Family 3's limit on the detected paper (paper::CheckPaperWidth).
  DWORD CheckPaperWidth(DWORD x_offset, DWORD width, int feeder_control, DWORD x_resolution) const;

  enum PaperBlockWord { kPaperWidth = 1, kPaperLength = 2, kPaperXOffset = 3, kPaperBasicX = 5, kPaperBasicY = 6 };

  char m_szVendorID[8];
  char m_szProductID[16];
  char m_szRevision[4];
  SCN_FEED_STATUS m_FeedStatus{};
  DWORD m_PaperBlock[8]{};
  SCN_SPEC m_Spec{};
  SCN_MOTION m_Motion{};
  SCN_ADF_MOTION m_AdfMotion{};
  SCN_WINDOW m_Window{};
  std::unique_ptr<CDevCommand> m_pCommand;
};

// Family 0: feeder page and wait-mode page, imprinter (hard endorser); two
// windows, four sections.
class CDevModel0 : public CDevModel {
 public:
  CDevModel0(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command);
  DWORD SetADFMode(SCN_ADF_MOTION* adf) override;
  DWORD SetParam(SCN_MOTION* motion) override;
  DWORD SetEndorser(int stamp, SCN_MOTION_ENDORSER* endorser) override;
  DWORD ScanWaitMode(int mode) override;
  DWORD OperateHardEndorser(int kind, char* text) override;
  DWORD SetHardEndorser(int kind) override;
  int ClassNumber() const override { return 0; }
  std::span<const SENSE_TABLE_ROW> SenseTable() const override;
};

// Family 1: the wait mode travels in the feeder page; no imprinter; five
// sections with bolding and edge bits.
class CDevModel1 : public CDevModel {
 public:
  CDevModel1(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command);
  DWORD SetADFMode(SCN_ADF_MOTION* adf) override;
  DWORD SetParam(SCN_MOTION* motion) override;
  DWORD SetEndorser(int, SCN_MOTION_ENDORSER*) override { return 0; }
  DWORD ScanWaitMode(int mode) override;
  int ClassNumber() const override { return 1; }
  std::span<const SENSE_TABLE_ROW> SenseTable() const override;
};

// Family 2: side codes and feed-mode bit in the feeder page; wait-mode page;
// a 20-byte identity page, dither patterns, size codes; no sections.
class CDevModel2 : public CDevModel {
 public:
  CDevModel2(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command);
  DWORD SetADFMode(SCN_ADF_MOTION* adf) override;
  DWORD SetParam(SCN_MOTION* motion) override;
  DWORD SetEndorser(int stamp, SCN_MOTION_ENDORSER* endorser) override;
  DWORD ScanWaitMode(int mode) override;
  int ClassNumber() const override { return 2; }
  std::span<const SENSE_TABLE_ROW> SenseTable() const override;

 protected:
  CDevModel2(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command,
             std::span<const SENSE_TABLE_ROW> table);
};

// Family 3: as family 1, with its own identity page, short gamma reads and
// width check.
class CDevModel3 : public CDevModel {
 public:
  CDevModel3(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command);
  DWORD SetADFMode(SCN_ADF_MOTION* adf) override;
  DWORD SetParam(SCN_MOTION* motion) override;
  DWORD SetEndorser(int, SCN_MOTION_ENDORSER*) override { return 0; }
  DWORD ScanWaitMode(int mode) override;
  int ClassNumber() const override { return 3; }
  std::span<const SENSE_TABLE_ROW> SenseTable() const override;
};

// Family 4: family 2 with a 24-byte identity page that carries the memory
// size, and size codes taken as they are.
class CDevModel4 : public CDevModel2 {
 public:
  CDevModel4(const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command);
  int ClassNumber() const override { return 4; }
  std::span<const SENSE_TABLE_ROW> SenseTable() const override;
};

// The device object of a class number (0 to 4) over a transport; null for any
// other class number or when memory runs out.
CDevModel* CreateDevModel(int class_number, const DEV_IDENTITY& identity, std::unique_ptr<CDevCommand> command);

// The descriptor of window 0 (320 bytes at d) from the window record, by the
// rules of the family with this class number (no section descriptors); the
// network device classes build theirs as family 0.
void BuildWindowDescriptor(int class_number, BYTE* d, const SCN_WINDOW* window);

// The five classes' sense tables, by class number.
std::span<const SENSE_TABLE_ROW> DevModelSenseTable(int class_number);
