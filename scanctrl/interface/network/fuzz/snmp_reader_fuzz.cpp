// A fuzz target for the SNMP reader: any datagram is read with the bounds
// of its elements, answered 0, -1 or -2, and freed without a trace; when it
// reads, every binding is whole and the matching rules run over it too.

#include "snmp.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
[[noreturn]] void oracle_failed(const char* what) {
  std::fprintf(stderr, "oracle failed: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65535) return 0;
  SNMP_RESPONSE response{};
  CSnmpMessage reader;
  const int rc = reader.Parse(data, static_cast<int>(size), &response);
  if (rc != 0 && rc != -1 && rc != -2) oracle_failed("an answer other than 0, -1 and -2");
  if (rc == 0) {
    if (response.community_length < 0 || response.community_length > static_cast<int>(size))
      oracle_failed("a community longer than the datagram");
    for (const SNMP_VARBIND* vb = response.first; vb; vb = vb->next) {
      if (!vb->oid) oracle_failed("a binding without its identifier");
      if (vb->length < 0 || vb->length > static_cast<int>(size)) oracle_failed("a value longer than the datagram");
      if (vb->tag != 0x02 && !vb->value) oracle_failed("a value without its bytes");
    }
    SNMP_REQUEST request{};
    request.community = "ardent";
    request.pdu_type = kSnmpGetRequest;
    request.request_id = response.request_id;
    request.count = 2;
    request.objects[0] = kSnmpObjects[1].oid;
    request.objects[1] = kSnmpObjects[2].oid;
    CSnmpBrowser browser;
    const DWORD match = browser.CheckResponse(&request, &response);
    if (match != 0 && match != 0x2820) oracle_failed("a match answer other than 0 and 0x2820");
  } else if (response.first || response.community) {
    oracle_failed("a failed read left parts behind");
  }
  CSnmpMessage::Free(&response);
  return 0;
}
