// Network scanner discovery: the hosts of "scnhosts" one after the other,
// then one broadcast; the scan-function, device-family and energy filters and
// the two sort orders. The energy-state query also serves the command
// session's start.
#include "net_config.h"
#include "net_log.h"
#include "snmp.h"

#include <win32/paths.h>
#include <win32/system.h>
#include <win32/text.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include <net/winsock.h>

namespace {

constexpr DWORD kFailure = 0x2820;
constexpr DWORD kNoMemory = 0x1020;
constexpr DWORD kCommunityTooLong = 0x282C;
constexpr DWORD kRejected = 0x280B;
constexpr DWORD kEnergySaving = 0x282B;
constexpr DWORD kRoomFull = 0x8FF1;
// ExchangeHost passes over a datagram reported with this receive code and goes on waiting within
// the same budget.
constexpr int kUndecodable = -3;

constexpr int kRowScanFunction = 5;
constexpr int kRowEnergyCurrent = 37;
constexpr int kRowEnergyType = 38;
constexpr int kBroadcastTable = 32;

const char* const kLog = "NetworkCtlLog";

std::uint32_t HostOrder(const char* text) { return ws::ntohl(ws::inet_addr(text)); }

// Writes no terminator: a value that fills the field leaves none, and a shorter one relies on the
// caller having zeroed the field. A missing or empty binding leaves the field as it was.
void CopyBytes(char* field, std::size_t size, const SNMP_VARBIND* b) {
  if (!b || !b->value || b->length <= 0) return;
  const std::size_t n = std::min(size, static_cast<std::size_t>(b->length));
  std::memcpy(field, b->value, n);
}

std::string InstallFolder() {
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, sizeof windows);
  return std::string(windows) + "\\TWAIN_32\\KESTO_V2\\";
}

}  // namespace

// Asks twice: first for the current row of the energy table, then for that row's type. With
// own_socket 0 the socket must already be open, as it is during discovery. The probe request is
// never sent. It only tests the community before a socket is opened, so that the early return has
// nothing to close.
int CSnmpBrowser::GetEnergyStatus(const char* address, int own_socket) {
  if (!address) return static_cast<int>(kFailure);
  SNMP_REQUEST probe;
  if (SetupRequest(kSnmpGetRequest, 1, kRowEnergyCurrent, &probe) != 0) return static_cast<int>(kCommunityTooLong);
  if (own_socket && m_Socket.Open() != 0) return static_cast<int>(kFailure);
  SetBroadcast(0);
  SetDestination(address);
  int result;
  std::uint32_t row = 0, type = 0;
  if (GetInteger(kRowEnergyCurrent, nullptr, &row) != 0) {
    // No answer stays apart from a bad state because discovery keeps a device that gives -1 and
    // drops one that gives 0x2820.
    result = -1;
  } else {
    char line[64];
    std::snprintf(line, sizeof line, "\tkestoEngEnergyStatType Index = %u\n", row);
    NetLogSnmpBanner(line);
    // The type row is a template ending with a dot, so the row number completes it: row 2 appends
    // "2".
    const std::string oid = std::string(kSnmpObjects[kRowEnergyType].oid) + std::to_string(row);
    if (GetInteger(kRowEnergyType, oid.c_str(), &type) != 0) result = -1;
    else if (type == 1 || type == 3) result = 0;
    else if (type == 2 || type == 4) result = static_cast<int>(kEnergySaving);
    else result = static_cast<int>(kFailure);
  }
  if (own_socket) m_Socket.Close();
  return result;
}

// Needs an open socket. The device passes when the bit of value 4 is set: 6 passes, 3 gives
// 0x2820. A failed query returns its own code.
DWORD CSnmpBrowser::CheckScanFunction(const char* address) {
  if (!address) return kFailure;
  SetBroadcast(0);
  SetDestination(address);
  std::uint32_t value = 0;
  const DWORD rc = GetInteger(kRowScanFunction, nullptr, &value);
  if (rc != 0) return rc;
  return (value & 4) ? 0 : kFailure;
}

// Reads the bindings by position: function bits, system name, version, OEM id, printer name, the
// order in which both browse passes ask for them. A rejected entry may be left partly filled. The
// callers then don't advance their count, so the next candidate clears and reuses the slot.
DWORD CSnmpBrowser::ParseEntry(NET_BROWSE_ENTRY* entry, const SNMP_RESPONSE* response,
                               const NET_FAMILY_FILTER* filter, int filter_count) {
  std::memset(entry, 0, sizeof *entry);
  DWORD status = kRejected;
  const SNMP_VARBIND* b[5] = {};
  const SNMP_VARBIND* v = response ? response->first : nullptr;
  // A list with fewer than five bindings leaves the remaining pointers null, which CopyBytes
  // accepts.
  for (int i = 0; i < 5; ++i, v = v ? v->next : nullptr) b[i] = v;
  if (!b[0] || (b[0]->integer & 4) == 0) return status;
  CopyBytes(entry->system_name, sizeof entry->system_name, b[1]);
  CopyBytes(entry->version, sizeof entry->version, b[2]);
  CopyBytes(entry->oem_id, sizeof entry->oem_id, b[3]);
  // One byte longer than the fields, so an 8-byte OEM id or a 16-byte system name is still
  // terminated for the lookup.
  char oem[9] = {}, system[17] = {};
  std::memcpy(oem, entry->oem_id, sizeof entry->oem_id);
  std::memcpy(system, entry->system_name, sizeof entry->system_name);
  char vendor[17] = {}, product[33] = {};
  // Two lookups with the same key: the "InsideID" product is matched against the filter, while the
  // "VendorID" pair is what the entry shows. Without a vendor table or a filter nothing is
  // accepted.
  if (m_pVendorIni && m_pVendorIni->GetIds(oem, system, "InsideID", vendor, product)) {
    for (int i = 0; filter && i < filter_count; ++i) {
      if (!filter[i].name || std::strcmp(product, filter[i].name) != 0) continue;
      char dv[17] = {}, dp[33] = {};
      if (m_pVendorIni->GetIds(oem, system, "VendorID", dv, dp)) {
        // Copying one byte less than the field keeps the last byte zero from the memset, so both
        // names stay terminated.
        std::memcpy(entry->vendor, dv, sizeof entry->vendor - 1);
        std::memcpy(entry->product, dp, sizeof entry->product - 1);
        entry->type = filter[i].type;
        status = 0;
      }
      break;
    }
  }
  if (status == 0) CopyBytes(entry->printer_name, sizeof entry->printer_name - 1, b[4]);
  return status;
}

// With a destination it sends the message and waits for that host's answer. Without one it sends
// nothing and waits once for any listed host, ending with -1 even on a match, or with 0x1020. The
// caller frees the response in every case.
int CSnmpBrowser::ExchangeHost(SNMP_REQUEST* request, SNMP_RESPONSE* response, const CSnmpRequest& message,
                               const char* destination, char* sender) {
  std::int64_t budget;
  if (destination) {
    // What is waiting now answers an earlier host's request.
    m_Socket.Drain();
    if (m_Socket.SendTo(message.MessageLength(), message.Message(), destination) != 0)
      return static_cast<int>(kFailure);
    budget = std::int64_t{NetWaitMs("net_host_wait_ms", 1000)} * 1000;
  } else {
    budget = std::int64_t{NetWaitMs("net_close_wait_ms", 5000)} * 1000;
  }
  const std::uint64_t deadline = ws::MonotonicUs() + static_cast<std::uint64_t>(budget);
  CSnmpMessage reader;
  char from[16] = {};
  int received = 0;
  bool first = true;
  for (;;) {
    // The first receive gets the whole budget without looking at the clock, so it happens even
    // with a budget of 0. Later ones get only what is left until the deadline, so unrelated
    // datagrams can't prolong the wait.
    const std::int64_t left =
        first ? budget : static_cast<std::int64_t>(deadline) - static_cast<std::int64_t>(ws::MonotonicUs());
    if (!first && left <= 0) break;
    first = false;
    int remaining = static_cast<int>(std::min<std::int64_t>(left, 0x7fffffff));
    const int rc = m_Socket.ReceiveFrom(kSnmpBufferSize, m_Received, &received, from, &remaining);
    if (rc == -2) break;
    if (rc == kUndecodable) continue;
    if (rc != 0) return destination ? static_cast<int>(kFailure) : -1;
    // Only the host asked answers (a listed host's, in the last wait).
    if (destination ? std::strcmp(from, destination) != 0 : !m_pHosts || m_pHosts->Find(from) != 0) continue;
    NetLogPrintf(kLog, "SnmpRecv", "[CheckIPAddress]\n NetScanIP = %s", from);
    // An earlier turn may have parsed an answer that did not match. Its strings and bindings are
    // owned by the response and would leak if Parse filled it again.
    CSnmpMessage::Free(response);
    const int parsed = reader.Parse(m_Received, received, response);
    if (parsed == -2) return static_cast<int>(kNoMemory);
    // A malformed or foreign datagram doesn't fail the host, whose real answer may still arrive
    // before the deadline.
    if (parsed != 0) continue;
    NetLogPrintf(kLog, "SnmpRecv", "[CheckMessage]\n NetScanIP = %s", from);
    if (AnswersAnotherRequest(request, response) || CheckResponse(request, response) != 0) continue;
    NetLogPrintf(kLog, "SnmpRecv", "[CheckSnmpInfo]\n NetScanIP = %s", from);
    if (sender) std::snprintf(sender, 16, "%s", from);
    return destination ? 0 : -1;
  }
  return destination ? static_cast<int>(kFailure) : -1;
}

// Needs the socket open and both the host list and the vendor table set up by Browse. Returns the
// number of entries kept, or 0x282C in place of a count, which the caller must test for first.
int CSnmpBrowser::BrowseHosts(NET_BROWSE_ENTRY* table, int room, const NET_FAMILY_FILTER* filter,
                              int filter_count) {
  SNMP_REQUEST request;
  if (SetupRequest(kSnmpGetRequest, 5, 0, &request) != 0) return static_cast<int>(kCommunityTooLong);
  CSnmpRequest message;  // built afresh for every host: a request id of its own
  int found = 0, asked = 0;
  m_pHosts->Rewind();
  while (found < room) {
    char host[128] = {};
    SNMP_RESPONSE response{};
    char sender[16] = {};
    if (m_pHosts->NextHost(host) != 0) {
      // Reached at the end of the list when some host asked gave no entry, for example 3 asked and
      // 2 found. The wait's result is not used and adds nothing to the table.
      if (asked != found) ExchangeHost(&request, &response, message, nullptr, nullptr);
      CSnmpMessage::Free(&response);
      break;
    }
    ++asked;
    NewRequestId(&request);
    if (message.Build(&request) != 0) break;
    const int rc = ExchangeHost(&request, &response, message, host, sender);
    if (rc == -1 || rc == static_cast<int>(kNoMemory)) {
      CSnmpMessage::Free(&response);
      break;
    }
    // Parses straight into the next free slot. A silent or rejected host leaves found unchanged,
    // and the loop moves on to the next host.
    const bool accepted = rc == 0 && ParseEntry(&table[found], &response, filter, filter_count) == 0;
    CSnmpMessage::Free(&response);
    if (!accepted) continue;
    std::snprintf(table[found].address_text, sizeof table[found].address_text, "%s", sender);
    table[found].address = HostOrder(sender);
    ++found;
  }
  NetLogPrintf(kLog, "SnmpRecv", "[ScnhostsBrowse] = %d", found);

  // The energy filter: energy-saving devices leave, the rest close up.
  int removed = 0;
  // Closes the gaps in place. With four entries and the second one saving energy, the third moves
  // to slot 1 and the fourth to slot 2. Nothing is moved while removed is 0, since copying an
  // entry onto itself and then clearing it would lose it. A device that doesn't answer (-1) stays.
  for (int i = 0; i < found; ++i) {
    const int e = GetEnergyStatus(table[i].address_text, 0);
    if (e != 0 && e != -1) {
      std::memset(&table[i], 0, sizeof table[i]);
      ++removed;
    } else if (removed) {
      table[i - removed] = table[i];
      std::memset(&table[i], 0, sizeof table[i]);
    }
  }
  found -= removed;
  if (found > 1) SortByHostsOrder(table, found);
  return found;
}

// Each successful Exchange delivers one answer, so the loop gathers devices until the call fails
// or the room is used up. The wait budget must be set beforehand.
int CSnmpBrowser::BrowseBroadcast(NET_BROWSE_ENTRY* table, int room, const NET_FAMILY_FILTER* filter,
                                  int filter_count) {
  SNMP_REQUEST request;
  if (SetupRequest(kSnmpGetRequest, 5, 0, &request) != 0) return static_cast<int>(kCommunityTooLong);
  m_bBroadcast = 1;
  m_bPassSent = 0;
  int found = 0;
  while (found < room) {
    SNMP_RESPONSE response{};
    char sender[16] = {};
    const DWORD rc = Exchange(&request, &response, sender);
    NetLogPrintf(kLog, "SnmpRecv", "[BroadCastBrowse]\n nRcSendMsg = %lu, nScanNum = %d",
                 static_cast<unsigned long>(rc), found);
    // This is also how the pass normally ends. The code is only traced, and the devices found so
    // far are still returned.
    if (rc != 0) {
      CSnmpMessage::Free(&response);
      break;
    }
    if (ParseEntry(&table[found], &response, filter, filter_count) == 0) {
      std::snprintf(table[found].address_text, sizeof table[found].address_text, "%s", sender);
      table[found].address = HostOrder(sender);
      ++found;
    }
    CSnmpMessage::Free(&response);
  }
  // Leaves broadcast mode on the way out, so that later exchanges are not taken for part of this
  // pass.
  m_bBroadcast = 0;
  m_bPassSent = 0;
  if (found > 1) SortByPrinterName(table, found);
  return found;
}

void CSnmpBrowser::SortByPrinterName(NET_BROWSE_ENTRY* table, int count) {
  for (int i = 0; i + 1 < count; ++i) {
    int best = i;
    for (int j = i + 1; j < count; ++j) {
      const int c = CompareStringA(LOCALE_SYSTEM_DEFAULT, SORT_STRINGSORT, table[j].printer_name, -1,
                                   table[best].printer_name, -1);
      if (c == CSTR_LESS_THAN || (c == CSTR_EQUAL && table[j].address < table[best].address)) best = j;
    }
    if (best != i) std::swap(table[i], table[best]);
  }
}

// Entries before placed are final. Each host of the file pulls its entry to that position by a
// swap: with the file A, C, B and the table B, A, C, the steps give A, B, C and then A, C, B.
// Entries that match no host end up last.
void CSnmpBrowser::SortByHostsOrder(NET_BROWSE_ENTRY* table, int count) {
  if (!m_pHosts) return;
  m_pHosts->Rewind();
  int placed = 0;
  char host[128];
  while (placed < count && m_pHosts->NextHost(host) == 0) {
    const std::uint32_t a = HostOrder(host);
    for (int j = placed; j < count; ++j) {
      if (HostOrder(table[j].address_text) != a) continue;
      if (j != placed) std::swap(table[placed], table[j]);
      // Replaces the sender's text with the spelling used in the list.
      std::snprintf(table[placed].address_text, sizeof table[placed].address_text, "%s", host);
      ++placed;
      break;
    }
  }
}

// Listed hosts go into the table first, then the broadcast finds that pass the filters and are not
// listed already. One socket serves all the queries, and every exit after it is opened closes it.
DWORD CSnmpBrowser::Browse(NET_BROWSE_ENTRY* table, int room, int* found, const NET_FAMILY_FILTER* filter,
                           int filter_count) {
  if (!table || !found) return kFailure;
  *found = 0;
  DWORD status = 0;
  if (room < 0) room = 0;
  if (m_Socket.Open() != 0) return kFailure;
  m_pVendorIni = new (std::nothrow) CVendorIni;
  if (!m_pVendorIni) {
    m_Socket.Close();
    return kNoMemory;
  }
  m_pVendorIni->SetPath(InstallFolder().c_str());

  m_pHosts = new (std::nothrow) CScnHosts;
  // Without a usable host list only this pass is left out. The broadcast still runs.
  if (m_pHosts && m_pHosts->Load(NetScanctrlFolder().c_str()) == 0) {
    const int n = BrowseHosts(table, room, filter, filter_count);
    NetLogPrintf(kLog, "SnmpRecv", "nScnhostsBrowseNum =  %d", n);
    if (n == static_cast<int>(kCommunityTooLong)) status = kCommunityTooLong;
    else *found = n;
  }
  delete m_pHosts;
  m_pHosts = nullptr;

  const int broadcast = static_cast<int>(NetSetGetInt("Broadcast", "Enable", 1));
  if (NetSetExists()) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", broadcast);
    NetSetWriteString("Result", "Broadcast", text);
  }
  // One entry more than fits tells that finds were left over (0x8FF1).
  NET_BROWSE_ENTRY finds[kBroadcastTable + 1];
  // With room 10 the pass may return 11 finds. With room 100 it may return 33, the whole array.
  std::memset(finds, 0, sizeof finds);
  int m = 0;
  if (broadcast) {
    const int seconds = NetCtlGetInt("BroadCastTimeout", "Seconds");
    const std::int64_t budget = seconds > 0 ? std::int64_t{seconds} * 1000000
                                            : std::int64_t{NetWaitMs("net_broadcast_wait_ms", 1000)} * 1000;
    // The budget is an int of microseconds, so long settings are capped: 3000 seconds would be
    // 3000000000, above 0x7fffffff.
    SetBudget(static_cast<int>(std::min<std::int64_t>(budget, 0x7fffffff)));
    // The second table holds 32 entries whatever the caller's room, and one
    // more so that finds beyond the room are known.
    m = BrowseBroadcast(finds, std::min(room, kBroadcastTable) + 1, filter, filter_count);
    NetLogPrintf(kLog, "SnmpRecv", "nBroadCastScanNumc =  %d", m);
    if (m == static_cast<int>(kCommunityTooLong)) {
      // The returned code is not a count. Left in m, it would carry the merge loop past the end of
      // finds.
      m = 0;
      status = kCommunityTooLong;
    }
  }
  delete m_pVendorIni;
  m_pVendorIni = nullptr;

  // Fixed before the merge, so finds are compared with the listed entries only and not with each
  // other.
  const int listed = *found;
  for (int i = 0; broadcast && i < m; ++i) {
    // Tested before the filters: once the table is full, one remaining find is enough for 0x8FF1,
    // without querying that device.
    if (*found >= room) {
      status = kRoomFull;
      break;
    }
    // Asked again of the device itself, so one that answered the broadcast but not this query is
    // dropped. The energy query below is milder and keeps a device that stays silent.
    if (CheckScanFunction(finds[i].address_text) != 0) continue;
    bool seen = false;
    for (int k = 0; k < listed && !seen; ++k) seen = std::strcmp(table[k].address_text, finds[i].address_text) == 0;
    if (seen) continue;
    const int e = GetEnergyStatus(finds[i].address_text, 0);
    if (e != 0 && e != -1) continue;
    table[(*found)++] = finds[i];
  }
  m_Socket.Close();
  return status;
}
