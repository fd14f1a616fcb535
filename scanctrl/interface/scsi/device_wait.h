// How long the device modules wait for a device, and what they say of a
// command the device did not answer in that time. Shared by the SCSI command
// layer and the Still Image transport.
#pragma once

#include <win32/types.h>

#include <string>

// The setting "device_wait_ms" (the program's device wait), 0 when unset.
DWORD DeviceWaitMs();

// The longest wait on the device: the module's own bound, or the device wait
// the program set when that is shorter.
DWORD DeviceWaitBound(DWORD own_ms);

// The name of a command by its operation code.
const char* CommandName(BYTE operation);

// Says on standard error which command the device did not answer within
// waited_ms and that it was ended (the caller sees only the module's code):
// "[module] the scanner (device) did not answer NAME (bytes in hex) within N
// ms; it was ended". The first byte is the operation code.
void ReportUnanswered(const char* module, const std::string& device, const BYTE* bytes, int count, DWORD waited_ms);

// Says on standard error that a command ended at the device wait has not let
// go of its transfer within waited_ms more, and that the transfer was given
// up: "[module] the scanner (device) did not end NAME (bytes in hex) within
// N ms of its reset; the transfer was given up".
void ReportKept(const char* module, const std::string& device, const BYTE* bytes, int count, DWORD waited_ms);
