// CSenseTable: a device class's table from sense codes to status codes, and
// the last sense looked up.
#pragma once

#include <mfc/afx.h>
#include <scn_records.h>
#include <win32/types.h>

// One row: key = additional sense code * 256 + qualifier; the status a module
// answers for it (a bare 16-bit code).
struct SENSE_TABLE_ROW {
  DWORD dwKey;
  DWORD dwStatus;
};

constexpr DWORD kSenseAbsent = 0xFFFFFFFFu;  // the lookup status of a key not in the table
// A CHECK CONDITION the layer cannot translate: its code and qualifier are not
// in the device's table, no table is bound, or the sense itself is missing.
constexpr DWORD kSenseUntranslated = 0x2408;

class CSenseTable : public CObject {
 public:
  // not_found: the module's code for a key the table does not hold (the
  // SCSI module's 0x2408 by default; the network's 0x2808).
  explicit CSenseTable(DWORD not_found = kSenseUntranslated);
  DWORD NotFoundCode() const { return m_dwNotFound; }

  // Binds the table (rows sorted by ascending key) and clears the last sense.
  void SetTable(const SENSE_TABLE_ROW* rows, int count);
  // Finds the row of code and qualifier (the sense key takes no part) by
  // halving search and records the last sense. Answers 0 when found (the row's
  // status is then LookupStatus()), else the not-found code. With no table
  // bound: the not-found code,
  // and the last sense stays as it was.
  DWORD Lookup(BYTE sense_key, BYTE code, BYTE qualifier);
  DWORD LookupStatus() const { return m_dwStatus; }
  // Records a sense that is not to be translated (the lookup status absent):
  // one the table would answer as success although it tells of a failure, or
  // a missing sense (all zero).
  void RecordUntranslated(BYTE sense_key, BYTE code, BYTE qualifier);
  // Copies the last sense out and clears it; 0, or 0x1000 without a record.
  DWORD GetSenseData(SCN_IFC_LASTSENSE* out);
  const SCN_IFC_LASTSENSE& LastSense() const { return m_LastSense; }
  int RowCount() const { return m_nCount; }
  const SENSE_TABLE_ROW* Rows() const { return m_pTable; }

 private:
  DWORD m_dwNotFound = kSenseUntranslated;
  int m_nCount = 0;
  const SENSE_TABLE_ROW* m_pTable = nullptr;
  DWORD m_dwStatus = kSenseAbsent;
  SCN_IFC_LASTSENSE m_LastSense{};
};
