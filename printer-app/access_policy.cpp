// Who may administer the server, and where file devices may write.
#include "access_policy.h"

#include <arpa/inet.h>
#include <cups/cups.h>
#include <grp.h>
#include <limits.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace printer_app {
namespace {

// An address and port as the kernel's socket tables write them: the address
// as the 32-bit words of its network-order bytes, each printed as a host
// integer in upper-case hex, then the port in hex.
std::string KernelSocketAddress(const sockaddr_storage& address) {
  char text[64] = "";
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    std::snprintf(text, sizeof text, "%08X:%04X", in.sin_addr.s_addr, ntohs(in.sin_port));
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    std::array<std::uint32_t, 4> words{};
    std::memcpy(words.data(), &in6.sin6_addr, sizeof words);
    std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2], words[3],
                  ntohs(in6.sin6_port));
  }
  // Any other family leaves the text empty; PeerOfSocket gets here only with addresses that passed
  // IsLoopback or their local counterpart.
  return text;
}

// An IPv4 address carried in IPv6 (::ffff:a.b.c.d) as the IPv4 address.
sockaddr_storage Unmapped(const sockaddr_storage& address) {
  if (address.ss_family != AF_INET6) return address;
  const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
  if (!IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) return address;
  sockaddr_storage v4{};
  auto& in = reinterpret_cast<sockaddr_in&>(v4);
  in.sin_family = AF_INET;
  in.sin_port = in6.sin6_port;
  // The IPv4 address is the last 4 of the 16 bytes, already in network order, so it is copied
  // without swapping, like the port.
  std::memcpy(&in.sin_addr, in6.sin6_addr.s6_addr + 12, 4);
  return v4;
}

bool IsLoopback(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return (ntohl(reinterpret_cast<const sockaddr_in&>(address).sin_addr.s_addr) >> 24) == 127;
  }
  if (address.ss_family == AF_INET6) {
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
  }
  return false;
}

std::string ReadWhole(const char* path) {
  // Reads to the end of the stream rather than by file size, which /proc reports as 0. A file that
  // cannot be opened gives an empty string, in which FindSocketOwner then finds no row.
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Whether the account (name, primary group) belongs to the group gid.
bool InGroup(const char* name, gid_t primary, gid_t gid) {
  if (primary == gid) return true;
  std::vector<gid_t> groups(64);
  for (;;) {
    int count = static_cast<int>(groups.size());
    if (::getgrouplist(name, primary, groups.data(), &count) >= 0) {
      // Cuts off the unused slots: they hold 0 and would otherwise make every account look like a
      // member of group 0.
      groups.resize(static_cast<std::size_t>(count));
      break;
    }
    // Too small: count now holds the number needed.
    if (count <= static_cast<int>(groups.size()) || count > 65536) return false;
    // Reached only when count exceeds the old size, so each retry has a larger buffer. With 100
    // groups the first call fails with 64 slots, sets count to 100, and the second call fits.
    groups.resize(static_cast<std::size_t>(count));
  }
  for (const gid_t group : groups) {
    if (group == gid) return true;
  }
  return false;
}

std::optional<gid_t> GroupId(const std::string& group) {
  if (group.empty()) return std::nullopt;
  struct group* found = nullptr;
  struct group entry {};
  std::vector<char> buffer(16384);
  // ERANGE means the buffer was too small for the entry. It doubles from 16 KiB up to 16 MiB, and
  // the call comes before the size test, so the largest buffer still gets its try.
  while (::getgrnam_r(group.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 24)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found) return std::nullopt;
  return found->gr_gid;
}

// Account lookups fill a passwd record with strings in buffer.
bool LookUp(uid_t uid, passwd& entry, std::vector<char>& buffer) {
  // The pointers in entry, pw_name among them, lead into buffer, so the caller must keep buffer
  // alive and unchanged while it uses entry. A missing account and a failed lookup both leave
  // found null and return false.
  passwd* found = nullptr;
  buffer.resize(16384);
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 24)) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr;
}

bool LookUp(const std::string& name, passwd& entry, std::vector<char>& buffer) {
  passwd* found = nullptr;
  buffer.resize(16384);
  while (::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 24)) {
    buffer.resize(buffer.size() * 2);
  }
  return found != nullptr;
}

bool IsAdministrator(const passwd& account, const std::string& adminGroup) {
  if (account.pw_uid == 0 || account.pw_uid == ::geteuid()) return true;
  // An empty or unknown group name gives no gid, which leaves root and the server's own user as
  // the only administrators.
  const std::optional<gid_t> gid = GroupId(adminGroup);
  return gid && InGroup(account.pw_name, account.pw_gid, *gid);
}

// The real path of path, or of its nearest existing parent with the rest
// appended; empty when nothing of it resolves.
std::string ResolvedPath(const std::string& path) {
  // Walks up from the full path, moving one part at a time from head to tail. If only /srv/out
  // exists, /srv/out/a/b.prn fails twice, tail grows to /a/b.prn, and the real path of /srv/out is
  // put in front of it.
  std::string head = path, tail;
  for (;;) {
    if (char* real = ::realpath(head.c_str(), nullptr)) {
      std::string resolved(real);
      std::free(real);
      if (tail.empty()) return resolved;
      return (resolved == "/" ? "" : resolved) + tail;
    }
    const std::size_t slash = head.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string part = head.substr(slash);
    // A part that names a parent cannot be judged before it exists.
    if (part == "/.." || part == "/.") return {};
    tail = part + tail;
    // Keeps "/" instead of an empty head, so an absolute path ends its walk at the root.
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

}  // namespace

std::optional<uid_t> FindSocketOwner(std::string_view table, std::string_view local, std::string_view remote) {
  std::istringstream lines{std::string(table)};
  std::string line;
  std::getline(lines, line);  // the heading
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string slot, own, other, state, queues, timer, retransmits;
    long uid = -1;
    // The uid is the eighth blank-separated field, since the queue and timer pairs are each joined
    // by a colon and read as one. Rows too short or malformed are skipped.
    if (!(fields >> slot >> own >> other >> state >> queues >> timer >> retransmits >> uid)) continue;
    if (own == local && other == remote && uid >= 0) return static_cast<uid_t>(uid);
  }
  return std::nullopt;
}

Peer PeerOfSocket(int fd) {
  Peer peer;
  sockaddr_storage mine{}, theirs{};
  socklen_t mineSize = sizeof mine, theirsSize = sizeof theirs;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineSize) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsSize) != 0) {
    return peer;
  }
  if (mine.ss_family == AF_UNIX) {
    peer.kind = PeerKind::kLocalSocket;
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // If the credentials cannot be read, the peer stays a local socket without an account.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0) peer.uid = credentials.uid;
    return peer;
  }
  // An IPv4 client of an IPv6 socket appears as a mapped address. Both ends are converted before
  // the loopback test and the choice of table, so that they match the IPv4 table's short form.
  theirs = Unmapped(theirs);
  mine = Unmapped(mine);
  if (!IsLoopback(theirs)) return peer;
  peer.kind = PeerKind::kLoopback;
  // The client's socket is the row whose own end is the client's address
  // and whose other end is ours.
  const char* table = theirs.ss_family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  // The order of the two ends matters: swapped, they would match the server's own end of the
  // connection and report that socket's owner instead of the client's.
  peer.uid = FindSocketOwner(ReadWhole(table), KernelSocketAddress(theirs), KernelSocketAddress(mine));
  return peer;
}

bool IsAdministrator(uid_t uid, const std::string& adminGroup) {
  // Tested before the lookup, so these two uids pass even without an entry in the account
  // database.
  if (uid == 0 || uid == ::geteuid()) return true;
  passwd entry{};
  std::vector<char> buffer;
  return LookUp(uid, entry, buffer) && IsAdministrator(entry, adminGroup);
}

bool IsAdministrator(const std::string& user, const std::string& adminGroup) {
  passwd entry{};
  std::vector<char> buffer;
  return !user.empty() && LookUp(user, entry, buffer) && IsAdministrator(entry, adminGroup);
}

std::string AccountName(uid_t uid) {
  passwd entry{};
  std::vector<char> buffer;
  if (LookUp(uid, entry, buffer)) return entry.pw_name;
  return std::to_string(uid);
}

std::string HashAccessPassword(std::string_view salt, std::string_view password, std::string_view newNonce) {
  const std::size_t tilde = salt.find('~');
  // With salt "n1~ab" and password "pw" the nonce is n1, the hashed text is "n1:pw", and newNonce
  // is ignored.
  const std::string nonce(tilde == std::string_view::npos ? newNonce : salt.substr(0, tilde));
  const std::string text = nonce + ":" + std::string(password);
  unsigned char hash[32];
  char hex[65];
  cupsHashData("sha2-256", text.data(), text.size(), hash, sizeof hash);
  cupsHashString(hash, sizeof hash, hex, sizeof hex);
  return nonce + "~" + hex;
}

std::string RefusedFileDevice(const AccessPolicy& policy, std::string_view path) {
  if (policy.fileDeviceDirectory.empty()) {
    return "file devices are off on this server (server option file-device-directory)";
  }
  const std::string refusal = "file devices must be below " + policy.fileDeviceDirectory;
  if (path.empty() || path.front() != '/') return refusal;
  // Both sides are resolved, so a configured directory that is itself reached through a symbolic
  // link still matches its targets.
  const std::string directory = ResolvedPath(policy.fileDeviceDirectory);
  const std::string target = ResolvedPath(std::string(path));
  if (directory.empty() || target.empty()) return refusal;
  // The closing slash keeps a sibling out: with /srv/out the prefix is /srv/out/, which
  // /srv/outer/x does not start with. The root already ends in a slash and gets no second one.
  const std::string prefix = directory == "/" ? "/" : directory + "/";
  if (target != directory && target.compare(0, prefix.size(), prefix) != 0) return refusal;
  return {};
}

}  // namespace printer_app
