// A guard in front of PAPPL 1.3's network devices (socket://, dnssd://,
// snmp://). PAPPL's socket write repeats a blocking write() until the printer
// has taken every byte, so a printer that accepts the connection and then
// stops reading holds the writing thread for ever, and with it the job (a
// cancel included), its filter and the printer's queue. PAPPL registers these
// schemes through papplDeviceAddScheme2, a call inside the library that goes
// through the dynamic linker: the function of that name here registers them
// with a write callback of the app's own, which writes to the same connection
// through the job's OutputWatch (see device_writes.h).
//
// PAPPL keeps a network device's connection in the device's data
// (papplDeviceGetData); in PAPPL 1.3 (the only version CMake accepts) its
// first member is the socket's descriptor. The descriptor is checked to be a
// socket before it is written to; when it is not, PAPPL's own write runs.
#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <mutex>

#include "device_writes.h"
#include "job_runner.h"
#include "pappl_interpose.h"

namespace printer_app {
namespace {

// The head of PAPPL 1.3's socket device data (_pappl_socket_t).
struct SocketDeviceData {
  int fd;
};

// The watches of the devices that jobs hold. PAPPL's write callback gets the
// device only, so the watch of a device has to be found from it here.
struct Watches {
  std::mutex mutex;
  std::map<pappl_device_t*, std::shared_ptr<OutputWatch>> byDevice;
};

Watches& TheWatches() {
  static Watches watches;
  return watches;
}

std::atomic<int> unwatchedStallSeconds{JobLimits{}.stallSeconds};
// PAPPL's socket write, which the three network schemes share.
std::atomic<pappl_devwrite_cb_t> libraryWrite{nullptr};

std::shared_ptr<OutputWatch> WatchOf(pappl_device_t* device) {
  Watches& watches = TheWatches();
  std::lock_guard lock(watches.mutex);
  auto it = watches.byDevice.find(device);
  return it == watches.byDevice.end() ? nullptr : it->second;
}

ssize_t BoundedNetworkWrite(pappl_device_t* device, const void* buffer, std::size_t bytes) {
  const auto* data = static_cast<const SocketDeviceData*>(papplDeviceGetData(device));
  struct stat status {};
  if (!data || ::fstat(data->fd, &status) != 0 || !S_ISSOCK(status.st_mode)) {
    const pappl_devwrite_cb_t next = libraryWrite.load();
    return next ? next(device, buffer, bytes) : -1;
  }
  std::shared_ptr<OutputWatch> watch = WatchOf(device);
  if (!watch) watch = std::make_shared<OutputWatch>(std::chrono::seconds(unwatchedStallSeconds.load()), nullptr);
  const std::span bytesToWrite(static_cast<const std::uint8_t*>(buffer), bytes);
  return watch->Write(data->fd, bytesToWrite) ? static_cast<ssize_t>(bytes) : -1;
}

}  // namespace

WatchedDevice::WatchedDevice(pappl_device_t* device, std::shared_ptr<OutputWatch> watch)
    : device_(device), watch_(std::move(watch)) {
  if (!device_) return;
  Watches& watches = TheWatches();
  std::lock_guard lock(watches.mutex);
  watches.byDevice.insert_or_assign(device_, watch_);
}

WatchedDevice::~WatchedDevice() {
  if (!device_) return;
  Watches& watches = TheWatches();
  std::lock_guard lock(watches.mutex);
  if (auto it = watches.byDevice.find(device_); it != watches.byDevice.end() && it->second == watch_) {
    watches.byDevice.erase(it);
  }
}

void SetUnwatchedStallLimit(int seconds) { unwatchedStallSeconds = seconds; }

}  // namespace printer_app

extern "C" {

void papplDeviceAddScheme2(const char* scheme, pappl_devtype_t dtype, pappl_devlist_cb_t list_cb,
                           pappl_devopen_cb_t open_cb, pappl_devclose_cb_t close_cb, pappl_devread_cb_t read_cb,
                           pappl_devwrite_cb_t write_cb, pappl_devstatus_cb_t status_cb,
                           pappl_devsupplies_cb_t supplies_cb, pappl_devid_cb_t id_cb) {
  using AddScheme = void(const char*, pappl_devtype_t, pappl_devlist_cb_t, pappl_devopen_cb_t, pappl_devclose_cb_t,
                         pappl_devread_cb_t, pappl_devwrite_cb_t, pappl_devstatus_cb_t, pappl_devsupplies_cb_t,
                         pappl_devid_cb_t);
  static auto* const next = printer_app::Next<AddScheme>("papplDeviceAddScheme2");
  if (!next) return;
  const bool network = dtype == PAPPL_DEVTYPE_SOCKET || dtype == PAPPL_DEVTYPE_DNS_SD || dtype == PAPPL_DEVTYPE_SNMP;
  if (network && write_cb) {
    // Only a scheme that writes with the one socket write seen first is
    // taken over, so that the fallback is always that scheme's own write.
    pappl_devwrite_cb_t expected = nullptr;
    if (printer_app::libraryWrite.compare_exchange_strong(expected, write_cb) || expected == write_cb) {
      write_cb = printer_app::BoundedNetworkWrite;
    }
  }
  next(scheme, dtype, list_cb, open_cb, close_cb, read_cb, write_cb, status_cb, supplies_cb, id_cb);
}

}  // extern "C"
