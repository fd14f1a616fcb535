// The backend that runs commands on the emulated SCSI bus in this process.
#pragma once

#include "emulated_entry.h"
#include "layer.h"

#include "emuscsi/bus.h"

namespace aspi {

// Maps the emulated bus's answers onto the host adapter and target status.
// The rvalue form takes the reply's data over instead of copying it.
Result FromEmulatedReply(const emuscsi::Reply& reply, const Request& request);
Result FromEmulatedReply(emuscsi::Reply&& reply, const Request& request);

std::unique_ptr<Backend> MakeEmulatedBackend(std::shared_ptr<emuscsi::Bus> bus);

}  // namespace aspi
