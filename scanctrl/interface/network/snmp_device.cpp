// Device information over SNMP: the capability record, the capability
// tables, the gamma tables and dither patterns (table walks with GetNext),
// the scan status and the compression setting in use.
#include "net_log.h"
#include "snmp.h"

#include <scn_records.h>
#include <win32/memory.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr DWORD kFailure = 0x2820;
constexpr DWORD kNoMemory = 0x1020;

// Row numbers of the object table.
constexpr int kRowSpecFirst = 6;
// First of four consecutive columns, rows 22 to 25, that GetCapabilityTables walks side by side.
constexpr int kRowImageOperation = 22;
// Rows 26 to 28 are the integer columns of the gamma table, and the data column follows at 29. The
// dither table is laid out the same way, with 30 and 31 before 32.
constexpr int kRowGammaId = 26;
constexpr int kRowGammaData = 29;
constexpr int kRowDitherWidth = 30;
constexpr int kRowDitherData = 32;
constexpr int kRowStatSummary = 33;
constexpr int kRowCompressBiLevel = 34;
constexpr int kRowCompressionQuality = 36;


// A row of the column: the identifier lies under the column's identifier.
bool InColumn(const char* oid, const std::string& column) {
  return oid && std::strncmp(oid, column.c_str(), column.size()) == 0 && oid[column.size()] == '.';
}

// Frees the answer on every return path. Binding pointers taken from it are valid only while the
// holder is in scope.
struct ResponseHolder {
  SNMP_RESPONSE r{};
  ~ResponseHolder() { CSnmpMessage::Free(&r); }
};

// One bit per listed value (OR); unlisted values set nothing.
struct BitMap {
  std::uint32_t value;
  std::int32_t bit;
};
// The device's codes are not bit positions, so each one is looked up. In the depth table, code 4
// gives 0x10 and code 8 gives 0x40.
constexpr BitMap kIpuBits[] = {{1, 0x01}, {2, 0x02}, {3, 0x04}};
constexpr BitMap kDepthBits[] = {{2, 0x02}, {3, 0x04}, {4, 0x10}, {5, 0x20}, {8, 0x40}};
constexpr BitMap kFilterBits[] = {{1, 0x04}, {2, 0x08}, {3, 0x10}, {4, 0x20}, {5, 0x01}, {6, 0x02}};
constexpr BitMap kCompressBits[] = {{2, 0x01}, {3, 0x08}, {4, 0x02}, {5, 0x04}, {7, 0x10}};

template <std::size_t N>
std::int32_t BitOf(const BitMap (&map)[N], std::uint32_t value) {
  for (const BitMap& m : map)
    if (m.value == value) return m.bit;
  return 0;
}

}  // namespace

// SetupRequest fills in identifiers from row 0 on, and the caller's then replace them. The request
// only borrows the string buffers, so the strings must stay unchanged until Exchange returns.
DWORD CSnmpBrowser::WalkStep(int count, const std::string* oids, SNMP_RESPONSE* response) {
  SNMP_REQUEST request;
  DWORD rc = SetupRequest(kSnmpGetNextRequest, count, 0, &request);
  if (rc != 0) return rc;
  for (int i = 0; i < count; ++i) request.objects[i] = oids[i].c_str();
  return Exchange(&request, response, nullptr);
}

// The destination must be set and the socket open. With oid given, row only serves to prepare the
// request. On failure *value is left untouched.
DWORD CSnmpBrowser::GetInteger(int row, const char* oid, std::uint32_t* value) {
  SNMP_REQUEST request;
  DWORD rc = SetupRequest(kSnmpGetRequest, 1, row, &request);
  if (rc != 0) return rc;
  if (oid) request.objects[0] = oid;
  ResponseHolder answer;
  rc = Exchange(&request, &answer.r, nullptr);
  if (rc != 0) return rc;
  const SNMP_VARBIND* b = answer.r.first;
  // 0x02 is the BER tag of INTEGER. For other tags the integer field carries no answer.
  if (!b || b->tag != 0x02) return kFailure;
  *value = b->integer;
  return 0;
}

// Fetches rows 6 to 21 in one request, which is the maximum of 16 objects, and assigns the answers
// by position. A failure can leave spec half filled, and GetDeviceInfo then clears it.
DWORD CSnmpBrowser::GetSpec(SCN_SPEC* spec) {
  SNMP_REQUEST request;
  DWORD rc = SetupRequest(kSnmpGetRequest, 16, kRowSpecFirst, &request);
  if (rc != 0) return rc;
  ResponseHolder answer;
  rc = Exchange(&request, &answer.r, nullptr);
  if (rc != 0) return rc;
  // None of the 16 objects supplies this field.
  spec->nEndorserUnit = 0;
  const SNMP_VARBIND* b = answer.r.first;
  // Accepts only 0 and 1, and leaves the field alone for other values.
  auto boolean = [](std::uint32_t v, std::int32_t* field) {
    if (v > 1) return false;
    *field = static_cast<std::int32_t>(v);
    return true;
  };
  for (int i = 0; i < 16; ++i, b = b->next) {
    if (!b) return kFailure;
    const std::uint32_t v = b->integer;
    const auto n = static_cast<std::int32_t>(v);
    switch (i) {
      // Codes 1 to 5 become 0, 1, 2, 4 and 8. Code 0 fails the query, and a higher code keeps
      // whatever the caller had in the field.
      case 0:
        switch (v) {
          case 0: return kFailure;
          case 1: spec->nAdfID = 0; break;
          case 2: spec->nAdfID = 1; break;
          case 3: spec->nAdfID = 2; break;
          case 4: spec->nAdfID = 4; break;
          case 5: spec->nAdfID = 8; break;
          default: break;  // leaves the field
        }
        break;
      case 1:
        // A plain assignment, while GetCapabilityTables later ORs depth bits into the same field,
        // so GetSpec has to run first. Code 2 here and depth code 8 there give 8 | 0x40 = 0x48.
        if (v == 1) spec->nImageComposition = 1;
        else if (v == 2) spec->nImageComposition = 8;
        else return kFailure;
        break;
      case 2: if (!boolean(v, &spec->bMarkerRecognition)) return kFailure; break;
      case 3: if (!boolean(v, &spec->bSizeRecognition)) return kFailure; break;
      case 4: spec->nMax_X_OutputPixel = n; break;
      case 5: if (!boolean(v, &spec->bTruID)) return kFailure; break;
      case 6: spec->nAvailableMemSize = n; break;
      case 7: spec->nResolutionXStep = spec->nResolutionYStep = n; break;
      case 8: spec->nBasic_X_Resolution = n; break;
      case 9: spec->nBasic_Y_Resolution = n; break;
      case 10: spec->nMax_X_Resolution = n; break;
      case 11: spec->nMax_Y_Resolution = n; break;
      case 12: spec->nMin_X_Resolution = n; break;
      case 13: spec->nMin_Y_Resolution = n; break;
      case 14: spec->lWindowWidth = n; break;
      case 15: spec->lWindowLength = n; break;
    }
  }
  return 0;
}

// Walks four columns of possibly different lengths at once, dropping each as it ends, and succeeds
// when none is left. The bits are ORed into spec, so anything already set there remains.
DWORD CSnmpBrowser::GetCapabilityTables(SCN_SPEC* spec, NET_COMPRESSION_INFO* compression) {
  std::string column[4], current[4];
  bool active[4] = {true, true, true, true};
  for (int c = 0; c < 4; ++c) column[c] = current[c] = kSnmpObjects[kRowImageOperation + c].oid;
  int types = 0;
  for (int step = 0; step < kSnmpWalkMaxExchanges; ++step) {
    std::string asked[4];
    int map[4], count = 0;
    for (int c = 0; c < 4; ++c)
      if (active[c]) {
        // Ties an answer's position to its column. Once column 1 has ended, the request holds
        // columns 0, 2 and 3, and the second binding belongs to column 2.
        map[count] = c;
        asked[count++] = current[c];
      }
    if (count == 0) return 0;
    ResponseHolder answer;
    DWORD rc = WalkStep(count, asked, &answer.r);
    if (rc != 0) return rc;
    const SNMP_VARBIND* b = answer.r.first;
    for (int k = 0; k < count; ++k, b = b->next) {
      if (!b) return kFailure;  // an answer without the column's binding
      const int c = map[k];
      // GetNext runs on into the following object after the last row, so leaving the column is its
      // normal end and not an error.
      if (!InColumn(b->oid, column[c])) {
        active[c] = false;
        continue;
      }
      if (SnmpCompareOid(b->oid, current[c]) <= 0) return kFailure;  // the walk must move on
      current[c] = b->oid;
      const std::uint32_t v = b->integer;
      switch (c) {
        case 0: spec->nIpuProcessing |= BitOf(kIpuBits, v); break;
        case 1: spec->nImageComposition |= BitOf(kDepthBits, v); break;
        case 2: spec->nImageDataProcessing |= BitOf(kFilterBits, v); break;
        case 3:
          spec->nCompress |= BitOf(kCompressBits, v);
          // Keeps the raw codes in walk order because GetCompressionQuality picks one by its
          // position. Codes after the seventh still set their bit but are not stored.
          if (types < 7) compression->types[types++] = v;
          break;
      }
    }
  }
  return kFailure;  // the walk never left its columns
}

namespace {

// The shared table walk of gamma tables and dither patterns: 'rows' table
// rows of 'columns' integer columns from 'first_row', then their data column.
struct TableRows {
  // Large enough for both users: 4 gamma rows of 3 columns and 10 dither rows of 2.
  std::uint32_t values[10][3];
};

}  // namespace

// Reads `rows` table rows of `columns` columns (rows of the object table from
// `first_row`); every binding must lie in its column and move forward.
static DWORD WalkRows(CSnmpBrowser* browser, DWORD (CSnmpBrowser::*step)(int, const std::string*, SNMP_RESPONSE*),
                      int first_row, int columns, int rows, TableRows* out) {
  std::string column[3], current[3];
  // Starting from the column's own identifier makes the first GetNext return the first row.
  for (int c = 0; c < columns; ++c) column[c] = current[c] = kSnmpObjects[first_row + c].oid;
  for (int r = 0; r < rows; ++r) {
    ResponseHolder answer;
    // WalkStep is a private member, so the calling method passes a pointer to it that this free
    // function can use.
    DWORD rc = (browser->*step)(columns, current, &answer.r);
    if (rc != 0) return rc;
    const SNMP_VARBIND* b = answer.r.first;
    for (int c = 0; c < columns; ++c, b = b->next) {
      // Exactly the requested number of rows must exist. A table that ends sooner fails here,
      // because the next binding lies outside its column.
      if (!b || !InColumn(b->oid, column[c]) || SnmpCompareOid(b->oid, current[c]) <= 0) return kFailure;
      current[c] = b->oid;
      out->values[r][c] = b->integer;
    }
  }
  return 0;
}

// The data column walk: each table row's bytes arrive as several bindings
// (the identifier's last arc numbers the piece). handles[r] receives row r's
// block (0 when its size is 0 or skip[r] is set).
static DWORD WalkData(CSnmpBrowser* browser, DWORD (CSnmpBrowser::*step)(int, const std::string*, SNMP_RESPONSE*),
                      int data_row, int rows, const std::uint32_t* sizes, const bool* skip, SCN_HANDLE* handles) {
  const std::string column = kSnmpObjects[data_row].oid;
  std::string current = column;
  // Counts the rows started so far, so the current block belongs to row begun - 1. Rows are
  // numbered in the order they arrive and not by their arcs.
  int begun = 0;
  HGLOBAL open = 0;
  std::uint8_t* base = nullptr;
  std::uint32_t filled = 0, room = 0;
  // Only unlocks. The handle stays in handles[] for the caller to keep or free, and a call with no
  // block open does no harm.
  auto close_block = [&] {
    if (open) GlobalUnlock(open);
    open = 0;
    base = nullptr;
  };
  for (int n = 0; n < kSnmpWalkMaxExchanges; ++n) {
    ResponseHolder answer;
    DWORD rc = (browser->*step)(1, &current, &answer.r);
    if (rc != 0) {
      close_block();
      return rc;
    }
    const SNMP_VARBIND* b = answer.r.first;
    if (!b || !b->oid) {
      close_block();
      return kFailure;
    }
    const bool inside = InColumn(b->oid, column);
    // Leaving the column is accepted only once every row has begun. The walk then ends with 0
    // further down.
    if (!inside && begun < rows) {
      close_block();
      return kFailure;  // the device left its table too early
    }
    if (inside && SnmpCompareOid(b->oid, current) <= 0) {
      close_block();
      return kFailure;
    }
    const std::string oid = b->oid;
    const std::size_t dot = oid.rfind('.');
    const std::string row_part = oid.substr(0, dot == std::string::npos ? 0 : dot);
    // A new row begins when the identifier without its last arc is no longer a prefix of the
    // previous one. For a column C, C.1.1 after C starts a row, C.1.2 continues it, and C.2.1
    // starts the next.
    if (!inside || current.compare(0, row_part.size(), row_part) != 0 || current.size() <= row_part.size()) {
      close_block();
      // Reached past the column or at a row beyond those wanted. Either way all the requested rows
      // are complete.
      if (begun == rows) return 0;
      const int r = begun++;
      handles[r] = 0;
      // For a skipped or empty row base stays null, so its pieces are still walked through but not
      // stored.
      if (!skip[r] && sizes[r] != 0) {
        open = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizes[r]);
        if (!open) return kNoMemory;
        base = static_cast<std::uint8_t*>(GlobalLock(open));
        // Stored before any data arrives, so a block whose row fails halfway can still be freed by
        // the caller.
        handles[r] = open;
        filled = 0;
        room = sizes[r];
      }
    }
    if (base) {
      const auto n = static_cast<std::uint32_t>(b->length);
      // filled never exceeds room, so the subtraction can't wrap, whereas filled + n could. With
      // 200 of 256 bytes filled, a piece of 56 fits and one of 57 fails. A row that delivers less
      // keeps zeros at its end.
      if (b->length < 0 || n > room - filled) {
        close_block();
        return kFailure;  // a piece beyond the announced size
      }
      if (n) std::memcpy(base + filled, b->value, n);
      filled += n;
    }
    current = oid;
  }
  close_block();
  return kFailure;
}

// The three columns are the id, the bit count and the data size in bytes. The first two are cut to
// 8 bits before use.
DWORD CSnmpBrowser::GetGammaInfo(SCN_GAMMA* gamma) {
  TableRows t{};
  DWORD rc = WalkRows(this, &CSnmpBrowser::WalkStep, kRowGammaId, 3, 4, &t);
  if (rc != 0) return rc;
  std::uint32_t sizes[4];
  for (int r = 0; r < 4; ++r) {
    gamma->GammaData[r].nGammaID = static_cast<std::uint8_t>(t.values[r][0]);
    gamma->GammaData[r].GlayBit = static_cast<std::uint8_t>(t.values[r][1]);
    sizes[r] = t.values[r][2];
    // Checked before anything is allocated.
    if (gamma->GammaData[r].GlayBit != 0 && sizes[r] > kSnmpGammaMaxBytes) return kFailure;
  }
  return GetGammaData(gamma, sizes);
}

// A table with bit count 0 gets no block.
DWORD CSnmpBrowser::GetGammaData(SCN_GAMMA* gamma, const std::uint32_t* sizes) {
  bool skip[4];
  SCN_HANDLE handles[4] = {};
  for (int r = 0; r < 4; ++r) skip[r] = gamma->GammaData[r].GlayBit == 0;
  const DWORD rc = WalkData(this, &CSnmpBrowser::WalkStep, kRowGammaData, 4, sizes, skip, handles);
  // Stored after a failure too, because GetDeviceInfo frees the blocks through these records. The
  // count is set only when all four tables were read.
  for (int r = 0; r < 4; ++r) gamma->GammaData[r].GammaData = handles[r];
  if (rc == 0) gamma->nGammaCount = 4;
  return rc;
}

DWORD CSnmpBrowser::GetDitherInfo(SCN_DITHER* dither) {
  TableRows t{};
  DWORD rc = WalkRows(this, &CSnmpBrowser::WalkStep, kRowDitherWidth, 2, 10, &t);
  if (rc != 0) return rc;
  std::uint32_t sizes[10];
  for (int r = 0; r < 10; ++r) {
    dither->DitherData[r].nColumn = static_cast<std::uint8_t>(t.values[r][0]);
    dither->DitherData[r].nRow = static_cast<std::uint8_t>(t.values[r][1]);
    // One byte per cell: 8 by 8 gives 64. Both factors fit in 8 bits, so a pattern needs at most
    // 255 * 255 = 65025 bytes and no separate limit.
    sizes[r] = std::uint32_t{dither->DitherData[r].nColumn} * dither->DitherData[r].nRow;
  }
  return GetDitherData(dither, sizes);
}

// No row is skipped explicitly. A pattern with a zero dimension has size 0, for which WalkData
// allocates nothing.
DWORD CSnmpBrowser::GetDitherData(SCN_DITHER* dither, const std::uint32_t* sizes) {
  bool skip[10] = {};
  SCN_HANDLE handles[10] = {};
  const DWORD rc = WalkData(this, &CSnmpBrowser::WalkStep, kRowDitherData, 10, sizes, skip, handles);
  for (int r = 0; r < 10; ++r) dither->DitherData[r].DitherData = handles[r];
  if (rc == 0) dither->nDitherCount = 10;
  return rc;
}

// All or nothing: on any failure past the argument check the four records come back zeroed. Their
// handles must be 0 or valid on entry, since that cleanup frees every nonzero one, even when the
// socket didn't open. On success the caller owns the gamma and dither blocks.
DWORD CSnmpBrowser::GetDeviceInfo(const char* address, SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither,
                                  NET_COMPRESSION_INFO* compression) {
  if (!address || !spec || !gamma || !dither || !compression) return kFailure;
  DWORD rc = m_Socket.Open() == 0 ? 0 : kFailure;
  if (rc == 0) {
    SetBroadcast(0);
    SetDestination(address);
    rc = GetSpec(spec);
    if (rc == 0) rc = GetCapabilityTables(spec, compression);
    if (rc == 0) rc = GetGammaInfo(gamma);
    if (rc == 0) rc = GetDitherInfo(dither);
  }
  m_Socket.Close();
  if (rc != 0) {
    // Has to come before the memsets, which would wipe the only copies of the handles.
    for (SCN_GAMMA_DATA& g : gamma->GammaData)
      if (g.GammaData) GlobalFree(g.GammaData);
    for (SCN_DITHER_DATA& d : dither->DitherData)
      if (d.DitherData) GlobalFree(d.DitherData);
    std::memset(spec, 0, sizeof *spec);
    std::memset(compression, 0, sizeof *compression);
    std::memset(gamma, 0, sizeof *gamma);
    std::memset(dither, 0, sizeof *dither);
  }
  return rc;
}

// Turns the device's status bits into one code. A failed query returns its own code, and 0 means
// that no bit is set.
DWORD CSnmpBrowser::GetScanStatus(const char* address) {
  if (!address || m_Socket.Open() != 0) return kFailure;
  SetBroadcast(0);
  SetDestination(address);
  std::uint32_t v = 0;
  DWORD rc = GetInteger(kRowStatSummary, nullptr, &v);
  m_Socket.Close();
  if (rc != 0) return rc;
  if (v == 0) return 0;
  static constexpr struct {
    std::uint32_t bit;
    DWORD status;
  } kOrder[] = {{0x40, 0x8200}, {0x20, 0x8200}, {0x10, 0x8FFF}, {0x08, 0x8890},
                {0x04, 0x8892}, {0x02, 0x8891}, {0x01, 0x8894}};
  // The table's order is the priority: 0x0A has bits 0x08 and 0x02 set and gives 0x8890. A value
  // with none of the seven bits, such as 0x80, falls through to 0x8FFF.
  for (const auto& o : kOrder)
    if (v & o.bit) return o.status;
  return 0x8FFF;
}

// Kind 0 reads the index from row 34, other kinds from row 35. The types table must already have
// been filled by GetDeviceInfo, because the index refers to it.
DWORD CSnmpBrowser::GetCompressionQuality(const char* address, int kind, NET_COMPRESSION_INFO* compression) {
  if (!address || !compression || m_Socket.Open() != 0) return kFailure;
  SetBroadcast(0);
  SetDestination(address);
  std::uint32_t index = 0;
  DWORD rc = GetInteger(kRowCompressBiLevel + (kind == 0 ? 0 : 1), nullptr, &index);
  if (rc == 0 && (index < 1 || index > 7)) rc = kFailure;
  if (rc == 0) {
    // The device counts from 1, so index 3 selects types[2]. The range check above keeps the
    // access within the seven entries.
    compression->current_type = compression->types[index - 1];
    char line[64];
    std::snprintf(line, sizeof line, "\tkestoEngScanCompressionQuality Index = %u\n", index);
    NetLogSnmpBanner(line);
    const std::string oid = std::string(kSnmpObjects[kRowCompressionQuality].oid) + std::to_string(index);
    std::uint32_t quality = 0;
    rc = GetInteger(kRowCompressionQuality, oid.c_str(), &quality);
    if (rc == 0) {
      // A quality of 0 counts as failure. current_type has already been changed by then, while
      // current_quality keeps its old value.
      if (quality != 0) compression->current_quality = quality;
      else rc = kFailure;
    }
  }
  m_Socket.Close();
  return rc;
}
