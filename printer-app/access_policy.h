// Who may administer the server, and where file devices may write: who is at
// the other end of a local connection, who counts as an administrator, the
// web password's hash and the file device's directory. No PAPPL here.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace printer_app {

/// The server's own rules of access (server options).
struct AccessPolicy {
  /// Administration from other hosts, after sign-in ("remote-admin").
  bool remoteAdmin = false;
  /// The PAM service that checks sign-ins ("auth-service"); empty: no
  /// sign-in.
  std::string authService;
  /// Printing needs a sign-in too, when there is an auth service
  /// ("print-sign-in"); otherwise anyone who reaches a printer prints.
  bool printSignIn = false;
  /// The directory below which file:// devices may write
  /// ("file-device-directory"); empty: no file devices.
  std::string fileDeviceDirectory;
};

/// How a client reached the server.
enum class PeerKind { kLocalSocket, kLoopback, kRemote };

/// The client at the other end of a connection: how it came, and its
/// account where the kernel tells (local socket and loopback only).
struct Peer {
  PeerKind kind = PeerKind::kRemote;
  std::optional<uid_t> uid;
};

/// The peer of the connected socket fd: SO_PEERCRED for a local socket; for
/// TCP on a loopback address, the owner of the client's end of the
/// connection, found in the kernel's socket tables (/proc/net/tcp and tcp6);
/// any other address is remote, without an account.
Peer PeerOfSocket(int fd);

/// The account that owns the socket whose local end is `local` and remote
/// end `remote`, both written as the kernel's socket table writes them
/// ("0100007F:1F97"), found in one such table's text; nullopt when no row
/// matches.
std::optional<uid_t> FindSocketOwner(std::string_view table, std::string_view local, std::string_view remote);

/// True for root, the server's own user and members (primary or
/// supplementary) of adminGroup.
bool IsAdministrator(uid_t uid, const std::string& adminGroup);
/// The same by account name; false for a name that is no account.
bool IsAdministrator(const std::string& user, const std::string& adminGroup);
/// The account name of uid, or its number as text.
std::string AccountName(uid_t uid);

/// The web interface's access password hash, "NONCE~SHA256HEX", SHA256HEX
/// being the SHA-256 of "NONCE:PASSWORD" in lower-case hex. With the stored
/// hash as salt its nonce is used (everything before the first '~'), so the
/// result equals the stored hash exactly when the password is right; with
/// an empty salt (or one without '~') newNonce is used.
std::string HashAccessPassword(std::string_view salt, std::string_view password, std::string_view newNonce);

/// Why a file:// device URI may not be used under the policy's directory,
/// or empty when it may: its path (decoded) must resolve, through every
/// symbolic link, below the directory. A path that does not exist yet is
/// judged by its nearest existing parent.
std::string RefusedFileDevice(const AccessPolicy& policy, std::string_view path);

}  // namespace printer_app
