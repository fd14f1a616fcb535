// A fuzz target for the SNMP reader: any datagram is read with the bounds
// of its elements, answered 0, -1 or -2, and freed without a trace; when it
// reads, the matching rules run over it too. Seeds: the answers written by
// snmp_message_test.cpp and the emulator's.

#include "snmp.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65535) return 0;
  SNMP_RESPONSE response{};
  CSnmpMessage reader;
  const int rc = reader.Parse(data, static_cast<int>(size), &response);
  if (rc != 0 && rc != -1 && rc != -2) std::abort();
  if (rc == 0) {
    SNMP_REQUEST request{};
    request.community = "ardent";
    request.pdu_type = kSnmpGetRequest;
    request.count = 2;
    request.objects[0] = kSnmpObjects[1].oid;
    request.objects[1] = kSnmpObjects[2].oid;
    CSnmpBrowser browser;
    (void)browser.CheckResponse(&request, &response);
    for (const SNMP_VARBIND* vb = response.first; vb; vb = vb->next)
      if (!vb->oid || vb->length < 0 || (vb->tag != 0x02 && vb->length > 0 && !vb->value)) std::abort();
  } else if (response.first || response.community) {
    std::abort();  // a failed read leaves nothing behind
  }
  CSnmpMessage::Free(&response);
  return 0;
}
