// SNMP version 1 messages: the BER writer of GetRequest and GetNextRequest
// messages, the reader of the answers, the UDP socket on port 161 and the
// request/answer exchange with its matching rules (CSnmpBrowser; its
// discovery and device queries build on these).
#pragma once

#include <win32/types.h>

#include <cstdint>
#include <string>

struct SCN_SPEC;
struct SCN_GAMMA;
struct SCN_DITHER;

// The device's compression capabilities, kept by the device object.
struct NET_COMPRESSION_INFO {
  std::uint32_t types[7];  // the compression table's type codes, in walk order
  std::uint32_t current_type;
  std::uint32_t current_quality;
};
static_assert(sizeof(NET_COMPRESSION_INFO) == 36);

// One scanner found by discovery.
struct NET_BROWSE_ENTRY {
  std::uint32_t type;          // the device-family row's type (0 or 1)
  char address_text[128];      // dotted IPv4; a listed host as the list gives it
  std::uint32_t address;       // host byte order
  char vendor[16];             // display vendor ("VendorID", up to 8 characters)
  char product[32];            // display product ("VendorID", up to 16 characters)
  char oem_id[8];              // not terminated when 8 long
  char system_name[16];        // not terminated when 16 long
  char version[32];
  char printer_name[128];      // terminated
};
static_assert(sizeof(NET_BROWSE_ENTRY) == 368);

// A device-family filter row: the family name and its device type.
struct NET_FAMILY_FILTER {
  const char* name;
  std::uint32_t type;
};

class CScnHosts;
class CVendorIni;

// Bounds of the device queries: the GetNext exchanges of one table walk, and
// the largest gamma table a device may announce (2^16 entries of 2 bytes).
constexpr int kSnmpWalkMaxExchanges = 4096;
constexpr std::uint32_t kSnmpGammaMaxBytes = 131072;

// The maker's enterprise arc: every object of the table lies under it.
#define KESTO_SNMP_ENTERPRISE "1.3.6.1.4.1.32473"

struct SNMP_OBJECT {
  const char* oid;   // dotted text; the template rows end with a dot
  const char* name;  // for the trace
};
constexpr int kSnmpObjectCount = 39;
extern const SNMP_OBJECT kSnmpObjects[kSnmpObjectCount];

constexpr std::uint8_t kSnmpGetRequest = 0xA0;
constexpr std::uint8_t kSnmpGetNextRequest = 0xA1;
constexpr std::uint8_t kSnmpGetResponse = 0xA2;
constexpr int kSnmpMaxObjects = 16;
constexpr int kSnmpBufferSize = 1024;

struct SNMP_REQUEST {
  std::uint32_t version;     // 0: SNMP version 1
  const char* community;
  std::uint32_t pdu_type;    // kSnmpGetRequest or kSnmpGetNextRequest
  std::uint32_t request_id;  // drawn afresh for every message sent
  int count;                 // 1 to 16
  const char* objects[kSnmpMaxObjects];
};

struct SNMP_VARBIND {
  char* oid;              // dotted text, owned
  std::uint8_t tag;
  int length;             // content bytes
  std::uint8_t* value;    // owned; for every tag but INTEGER
  std::uint32_t integer;  // INTEGER
  SNMP_VARBIND* next;     // owned; null at the end
};

struct SNMP_RESPONSE {
  std::uint32_t version;
  std::uint8_t* community;  // owned
  int community_length;
  std::uint8_t pdu_type;
  std::uint32_t request_id;
  SNMP_VARBIND* first;
};

// The request id of a new message (0 to 32767): a fresh one for every
// message, so an answer to an earlier request is never taken for this one's.
std::uint32_t SnmpNextRequestId();

// Compares two dotted identifiers arc by arc: <0, 0, >0.
int SnmpCompareOid(const std::string& a, const std::string& b);

class CSnmpRequest {
 public:
  // 0, or -1 when an identifier is malformed or a length reaches 1024.
  int Build(const SNMP_REQUEST* request);
  const std::uint8_t* Message() const { return m_Message; }
  int MessageLength() const { return m_nMessageLength; }

  // Building blocks, appending to the current target buffer; -1 on overflow.
  int WriteHeader(std::uint8_t tag, int length);
  int WriteInteger(std::uint32_t value);
  int WriteOctetString(const char* text);
  int WriteNull();
  int AddVarBind(const char* oid);
  int EncodeObjectId(const char* oid);

 private:
  int put(const void* bytes, int n);
  std::uint8_t m_VarBind[kSnmpBufferSize] = {};
  int m_nVarBindLength = 0;
  std::uint8_t m_Message[kSnmpBufferSize] = {};
  int m_nMessageLength = 0;
  std::uint8_t* m_pTarget = m_VarBind;
  int* m_pTargetLength = &m_nVarBindLength;
};

class CSnmpMessage {
 public:
  // 0, -1 (malformed) or -2 (no memory). Every element is bounded by its
  // container and the datagram before it is read.
  int Parse(const std::uint8_t* bytes, int length, SNMP_RESPONSE* out);
  static void Free(SNMP_RESPONSE* response);

 private:
  int ReadLength(int* out);
  int ReadInteger(std::uint32_t* out, int* bytes = nullptr);
  int ReadOctetString(std::uint8_t** out, int* length);
  int ReadOther(std::uint8_t tag, std::uint8_t** out, int* length);
  int ReadVarBindList(int length, SNMP_VARBIND** out);
  int ReadObjectId(char** out);
  const std::uint8_t* m_pData = nullptr;
  int m_nEnd = 0;
  int m_nPos = 0;
};

class CSnmpSocket {
 public:
  ~CSnmpSocket() { Close(); }
  int Open();
  int SendTo(int length, const std::uint8_t* bytes, const char* address);
  // 0, -2 (time-out) or 0x2820. remaining_us is what is left of the wait
  // when the call returns; a call that starts with none left waits 1 ms.
  int ReceiveFrom(int size, std::uint8_t* buffer, int* received, char* sender, int* remaining_us);
  // Drops the datagrams already waiting (late or doubled answers), at most a
  // bounded number, without waiting.
  void Drain();
  void Close();
  bool IsOpen() const { return m_Socket != ~std::uintptr_t{0}; }
  std::uintptr_t Handle() const { return m_Socket; }

 private:
  std::uintptr_t m_Socket = ~std::uintptr_t{0};
  // The community of the last message sent, to mask it in the dumps of what
  // comes back.
  std::string m_strCommunity;
};

// The stack's maximum datagram size remembered at WinSock start-up (65467
// when the stack gives 0), used as the SNMP socket's receive buffer.
void SnmpRememberMaxDatagram(int size);
int SnmpMaxDatagram();

class CSnmpBrowser {
 public:
  // 0, or 0x282C when "netset.ini" holds a community that is too long.
  DWORD SetupRequest(std::uint8_t pdu_type, int count, int first_row, SNMP_REQUEST* request);
  // 0, 0x2820, 0x2823 or 0x1020; sender: 16 bytes or null.
  DWORD Exchange(SNMP_REQUEST* request, SNMP_RESPONSE* response, char* sender);
  DWORD CheckResponse(const SNMP_REQUEST* request, const SNMP_RESPONSE* response) const;

  // The destination of a unicast exchange (null for a broadcast pass).
  void SetDestination(const char* address);
  void SetBroadcast(int on) { m_bBroadcast = on; }
  // The broadcast budget, set before a pass.
  void SetBudget(int microseconds) { m_lTimeoutMicroSec = microseconds; }
  CSnmpSocket& Socket() { return m_Socket; }

  // Device information over the open scanner's address.
  DWORD GetDeviceInfo(const char* address, SCN_SPEC* spec, SCN_GAMMA* gamma, SCN_DITHER* dither,
                      NET_COMPRESSION_INFO* compression);
  DWORD GetScanStatus(const char* address);
  DWORD GetCompressionQuality(const char* address, int kind, NET_COMPRESSION_INFO* compression);

  // Discovery: the listed hosts first (file order), then the broadcast finds
  // (by printer name). 0, 0x2820, 0x1020, 0x282C or 0x8FF1.
  DWORD Browse(NET_BROWSE_ENTRY* table, int room, int* found, const NET_FAMILY_FILTER* filter, int filter_count);
  // 0 ready, 0x282B energy saving, 0x2820 other state or no socket, -1 no
  // answer, 0x282C community too long.
  int GetEnergyStatus(const char* address, int own_socket);
  DWORD CheckScanFunction(const char* address);
  int BrowseHosts(NET_BROWSE_ENTRY* table, int room, const NET_FAMILY_FILTER* filter, int filter_count);
  int BrowseBroadcast(NET_BROWSE_ENTRY* table, int room, const NET_FAMILY_FILTER* filter, int filter_count);
  // 0 accepted, 0x280B rejected.
  DWORD ParseEntry(NET_BROWSE_ENTRY* entry, const SNMP_RESPONSE* response, const NET_FAMILY_FILTER* filter,
                   int filter_count);
  static void SortByPrinterName(NET_BROWSE_ENTRY* table, int count);
  void SortByHostsOrder(NET_BROWSE_ENTRY* table, int count);

 private:
  DWORD GetSpec(SCN_SPEC* spec);
  DWORD GetCapabilityTables(SCN_SPEC* spec, NET_COMPRESSION_INFO* compression);
  DWORD GetGammaInfo(SCN_GAMMA* gamma);
  DWORD GetGammaData(SCN_GAMMA* gamma, const std::uint32_t* sizes);
  DWORD GetDitherInfo(SCN_DITHER* dither);
  DWORD GetDitherData(SCN_DITHER* dither, const std::uint32_t* sizes);
  // One GetNext walk step over columns; texts are the identifiers asked for.
  DWORD WalkStep(int count, const std::string* oids, SNMP_RESPONSE* response);
  // The integer of one object (row's, or oid when given) by GetRequest.
  DWORD GetInteger(int row, const char* oid, std::uint32_t* value);
  DWORD Send(SNMP_REQUEST* request, const char* address);
  // Draws the request's id and keeps it among the ids sent lately.
  void NewRequestId(SNMP_REQUEST* request);
  // An answer that is not this request's: one to an earlier request (its id
  // one of those sent lately), or a GetNext answer whose bindings do not move
  // past the ones asked for. Such answers are passed over, not failed on.
  bool AnswersAnotherRequest(const SNMP_REQUEST* request, const SNMP_RESPONSE* response) const;
  // Sends the prepared message to destination (none: sends nothing) and
  // waits for a listed host's matching answer: 0, 0x2820, 0x1020 or -1.
  int ExchangeHost(SNMP_REQUEST* request, SNMP_RESPONSE* response, const CSnmpRequest& message,
                   const char* destination, char* sender);
  CScnHosts* m_pHosts = nullptr;
  CVendorIni* m_pVendorIni = nullptr;
  char m_szDestination[16] = {};
  bool m_bHasDestination = false;
  CSnmpSocket m_Socket;
  int m_bBroadcast = 0;
  int m_bPassSent = 0;
  int m_lTimeoutMicroSec = 0;
  std::uint64_t m_nPassDeadlineUs = 0;
  char m_szCommunity[17] = {};
  CSnmpRequest m_Builder;
  std::uint8_t m_Received[kSnmpBufferSize] = {};
  std::uint32_t m_RecentIds[16] = {};
  int m_nRecentIds = 0;
};
