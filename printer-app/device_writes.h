// Bounded output to network printers: while a job holds a printer's device,
// PAPPL's writes to it go through the job's OutputWatch (see
// pappl_device_writes.cpp), so that a printer that stops reading can hold
// neither a canceled job nor its queue for ever.
#pragma once

#include <pappl/pappl.h>

#include <memory>

#include "output_watch.h"

namespace printer_app {

/// Sends PAPPL's writes to device through watch while the object lives
/// (one job's turn at the device). Writes to a device no job watches are
/// bounded by the server's stall limit only.
class WatchedDevice {
 public:
  WatchedDevice(pappl_device_t* device, std::shared_ptr<OutputWatch> watch);
  WatchedDevice(const WatchedDevice&) = delete;
  WatchedDevice& operator=(const WatchedDevice&) = delete;
  ~WatchedDevice();

 private:
  pappl_device_t* device_;
  std::shared_ptr<OutputWatch> watch_;
};

/// The server's printer-stall-limit, in seconds (0: none), for writes to a
/// device that no job watches. Set once at start.
void SetUnwatchedStallLimit(int seconds);

}  // namespace printer_app
