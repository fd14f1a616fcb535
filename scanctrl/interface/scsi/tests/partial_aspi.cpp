// Stand-ins of the ASPI libraries that lack one function, for the module's
// load-failure paths: PARTIAL_ASPI builds a "wnaspi32" without
// SendASPI32Command, PARTIAL_BRIDGE an "aspibr32" without utASPI16ClearFlags.

#include <win32/types.h>

extern "C" {
#if defined(PARTIAL_ASPI)
W32_EXPORT DWORD GetASPI32SupportInfo() { return 0x0101; }
#endif
#if defined(PARTIAL_BRIDGE)
W32_EXPORT DWORD utASPI16ControlInit() { return 0; }
W32_EXPORT DWORD utASPI16SupportInfo() { return 0x0101; }
W32_EXPORT DWORD utASPI16SendCommand(void*, int) { return 0; }
W32_EXPORT DWORD utASPI16ControlDiscard() { return 0; }
#endif
}
