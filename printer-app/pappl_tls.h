// The server's TLS certificate: where libcups finds it, or makes a
// self-signed one (pappl_tls.cpp).
#pragma once

#include <string>

namespace printer_app {

/// Makes directory (an existing one, the tls-directory option) the place of
/// the server's certificate and key, "NAME.crt" and "NAME.key" for each
/// name the server answers as (its server-hostname, or the name a client
/// asked for). A missing pair is made there, self-signed, on the first TLS
/// connection for the name.
void UseTlsDirectory(const std::string& directory);

}  // namespace printer_app
