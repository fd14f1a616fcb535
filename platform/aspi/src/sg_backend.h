// The backend that reaches real SCSI devices through the Linux SCSI generic
// driver (/dev/sg*, the SG_IO request).
//
// Everything the backend needs from the system goes through SgSystem, the seam
// that tests replace: the list of sg devices with their SCSI addresses, and
// opening a device and passing it one SG_IO request.
#pragma once

#include "layer.h"

#include <scsi/sg.h>

namespace aspi {

// One sg device: its node and SCSI address (host, channel, target id, LUN).
struct SgNode {
  std::string path;  // "/dev/sg3"
  int host = 0, channel = 0, id = 0, lun = 0;
  BYTE type = 0;     // peripheral device type
  std::uint32_t max_transfer = 65536;
};

class SgSystem {
 public:
  virtual ~SgSystem() = default;
  virtual std::vector<SgNode> Nodes() = 0;
  // A file descriptor, or -1 with errno.
  virtual int Open(const std::string& path) = 0;
  // ioctl(fd, SG_IO, hdr): 0, or -1 with errno.
  virtual int Io(int fd, sg_io_hdr_t* hdr) = 0;
  virtual void Close(int fd) = 0;
};

// The system's own: the devices listed under <sysfs>/class/scsi_generic, each
// address from its "device" link ("H:C:T:L"), its type from "device/type" and
// its maximum transfer from the sg driver's reserved buffer (SG_GET_RESERVED_SIZE;
// 65536 when the device cannot be opened), nodes under <dev>.
std::unique_ptr<SgSystem> MakeRealSgSystem(std::string sysfs = "/sys", std::string dev = "/dev");

// The SG_IO request for a command (data, command and sense buffers given).
sg_io_hdr_t MakeSgRequest(const Request& request, BYTE* data, BYTE* cdb, BYTE* sense, BYTE sense_room,
                          unsigned timeout_ms);
// The ASPI status of a finished SG_IO request (io_result: what Io answered).
Result FromSgReply(const sg_io_hdr_t& hdr, int io_result, const BYTE* data, const BYTE* sense);

// How long the sg driver lets a command run unless a setting says otherwise:
// no longer than the SCSI module waits for a command, so a command it gave up
// on is over by the time it would give up on the next one.
constexpr unsigned kSgDefaultTimeoutMs = 30000;

// Adapters are the (host, channel) pairs in ascending order; a target id of 16
// or more is out of reach of the request block and left out.
//
// SG_IO cannot be interrupted: each request's ioctl runs on a worker thread
// that owns the request's buffers and the open device. Execute returns at once
// when its request is stopped; the abandoned command finishes on its worker
// within the driver's time-out, and its answer is dropped.
std::unique_ptr<Backend> MakeSgBackend(std::unique_ptr<SgSystem> system, unsigned timeout_ms);

// Commands of every sg backend whose ioctl has not returned yet.
std::size_t SgCommandsRunning();
// Waits for every sg command still running (each bounded by the driver's
// time-out, all at once). The same happens by itself when the library goes,
// so no worker runs its code after that.
void DrainSgCommands();

}  // namespace aspi
