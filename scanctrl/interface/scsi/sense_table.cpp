#include "sense_table.h"

#include <status_words.h>

CSenseTable::CSenseTable(DWORD not_found) : m_dwNotFound(not_found) {}

void CSenseTable::SetTable(const SENSE_TABLE_ROW* rows, int count) {
  m_pTable = rows;
  m_nCount = rows ? count : 0;
  m_LastSense = SCN_IFC_LASTSENSE{};
}

DWORD CSenseTable::Lookup(BYTE sense_key, BYTE code, BYTE qualifier) {
  const DWORD key = static_cast<DWORD>(code) * 256 + qualifier;
  m_dwStatus = kSenseAbsent;
  if (m_nCount <= 0 || !m_pTable) return m_dwNotFound;
  int low = 0, high = m_nCount - 1;
  while (low <= high) {
    int middle = (low + high) / 2;
    DWORD row = m_pTable[middle].dwKey;
    if (row == key) {
      m_dwStatus = m_pTable[middle].dwStatus;
      break;
    }
    if (row > key)
      high = middle - 1;
    else
      low = middle + 1;
  }
  m_LastSense.ErrorCode = m_dwStatus;
  m_LastSense.SenseKey = sense_key;
  m_LastSense.SenseCode = code;
  m_LastSense.SenseQualifier = qualifier;
  m_LastSense.reserved = 0;
  return m_dwStatus == kSenseAbsent ? m_dwNotFound : 0;
}

void CSenseTable::RecordUntranslated(BYTE sense_key, BYTE code, BYTE qualifier) {
  m_dwStatus = kSenseAbsent;
  m_LastSense.ErrorCode = kSenseAbsent;
  m_LastSense.SenseKey = sense_key;
  m_LastSense.SenseCode = code;
  m_LastSense.SenseQualifier = qualifier;
  m_LastSense.reserved = 0;
}

DWORD CSenseTable::GetSenseData(SCN_IFC_LASTSENSE* out) {
  if (!out) return status::kMissing;
  *out = m_LastSense;
  m_LastSense = SCN_IFC_LASTSENSE{};
  return 0;
}
