// The server's local control socket, which its sub-commands (printers, add,
// delete, jobs, shutdown, ...) use, and the service file that tells them
// where an installed service listens. See control_socket.cpp.
#pragma once

#include <string>
#include <string_view>

namespace printer_app {

/// The server listens for its sub-commands at path (-o control-socket)
/// instead of PAPPL's per-user socket. Empty when accepted, else why not:
/// the path must be absolute, fit a socket address, lie in an existing
/// directory and name nothing but a socket (a stale one is replaced).
std::string UseControlSocket(std::string_view path);

/// What the service file says: whether a service is installed, where its
/// socket is, or why the file cannot be used.
struct ServiceFile {
  bool installed = false;
  std::string socket;
  std::string error;
};

/// Reads the service file at path; a missing file means no service.
ServiceFile ReadServiceFile(const std::string& path);

}  // namespace printer_app
