// The backend that runs commands on the emulated SCSI bus in this process.
#pragma once

#include "emulated_entry.h"
#include "layer.h"

#include "emuscsi/bus.h"

namespace aspi {

std::unique_ptr<Backend> MakeEmulatedBackend(std::shared_ptr<emuscsi::Bus> bus);

}  // namespace aspi
