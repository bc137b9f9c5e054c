// Who is at the other end of a connection, the access password's hash and
// where file devices may write.
#include "access_policy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "unique_fd.h"

namespace printer_app {
namespace {

namespace fs = std::filesystem;

// The server's end of a TCP connection made to itself on address.
UniqueFd AcceptedOn(const sockaddr* address, socklen_t size, UniqueFd& client) {
  UniqueFd listener(::socket(address->sa_family, SOCK_STREAM, 0));
  // Any failure gives an empty UniqueFd, whose Get() is negative. The caller takes that to mean
  // that this address family is not available.
  if (listener.Get() < 0 || ::bind(listener.Get(), address, size) != 0 || ::listen(listener.Get(), 1) != 0) return UniqueFd();
  // The callers leave the port at 0, so the kernel picks a free one at bind. getsockname then
  // tells which port the client has to connect to.
  sockaddr_storage bound{};
  socklen_t boundSize = sizeof bound;
  ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&bound), &boundSize);
  // Handed back through the parameter because the client's end has to stay open while the caller
  // asks who the peer is.
  client = UniqueFd(::socket(address->sa_family, SOCK_STREAM, 0));
  // The kernel completes the connection from the listen queue before accept is called, so one
  // thread can play both sides.
  if (::connect(client.Get(), reinterpret_cast<sockaddr*>(&bound), boundSize) != 0) return UniqueFd();
  return UniqueFd(::accept(listener.Get(), nullptr, nullptr));
}

TEST(PeerOfSocket, LoopbackPeersAreKnownByTheirAccount) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  const std::pair<const sockaddr*, socklen_t> addresses[] = {{reinterpret_cast<sockaddr*>(&v4), sizeof v4},
                                                             {reinterpret_cast<sockaddr*>(&v6), sizeof v6}};
  // Counts the families that worked, so the test cannot pass without having checked a connection.
  int tried = 0;
  for (const auto& [address, size] : addresses) {
    UniqueFd client;
    const UniqueFd server = AcceptedOn(address, size, client);
    if (server.Get() < 0) continue;  // no such loopback here (IPv6 off)
    ++tried;
    const Peer peer = PeerOfSocket(server.Get());
    EXPECT_EQ(peer.kind, PeerKind::kLoopback) << address->sa_family;
    ASSERT_TRUE(peer.uid.has_value()) << address->sa_family;
    // Both ends belong to this process, so the peer's account has to be the test's own effective
    // user.
    EXPECT_EQ(*peer.uid, ::geteuid());
  }
  EXPECT_GT(tried, 0) << "no loopback address to connect to";
}

TEST(PeerOfSocket, LocalSocketPeersComeWithTheirCredentials) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // The two objects take over the descriptors and close them at the end of the test.
  const UniqueFd a(pair[0]), b(pair[1]);
  const Peer peer = PeerOfSocket(a.Get());
  EXPECT_EQ(peer.kind, PeerKind::kLocalSocket);
  ASSERT_TRUE(peer.uid.has_value());
  EXPECT_EQ(*peer.uid, ::geteuid());
}

TEST(FindSocketOwner, MatchesBothEndsOfARow) {
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:21B7 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 1 1\n"
      "   1: 0100007F:D2A4 0100007F:21B7 01 00000000:00000000 00:00000000 00000000 65534        0 2 1\n"
      "   2: 0100007F:21B7 0100007F:D2A4 01 00000000:00000000 00:00000000 00000000     0        0 3 1\n"
      "   3: 0100007F:D2A5 0100007F:21B7 01 00000000:00000000 00:00000000 00000000  1000        0 4 1\n";
  // The first address is the client's end and the second is ours. Row 1 has them in that order and
  // gives user 65534. Row 2 is the same connection seen from our side and belongs to user 0, so
  // matching the ends the wrong way round would name the wrong owner.
  EXPECT_EQ(FindSocketOwner(table, "0100007F:D2A4", "0100007F:21B7"), 65534u);
  EXPECT_EQ(FindSocketOwner(table, "0100007F:D2A5", "0100007F:21B7"), 1000u);
  EXPECT_EQ(FindSocketOwner(table, "0100007F:21B7", "0100007F:D2A4"), 0u);
  // The client's port alone is not enough: the other end must be ours.
  EXPECT_EQ(FindSocketOwner(table, "0100007F:D2A4", "0100007F:0050"), std::nullopt);
  EXPECT_EQ(FindSocketOwner("heading only\n", "0100007F:D2A4", "0100007F:21B7"), std::nullopt);
  // A row with too few columns is passed over and gives no owner.
  EXPECT_EQ(FindSocketOwner("heading\n   0: short row\n", "0100007F:D2A4", "0100007F:21B7"), std::nullopt);
}

TEST(IsAdministrator, RootAndTheServersOwnUser) {
  EXPECT_TRUE(IsAdministrator(uid_t{0}, ""));
  EXPECT_TRUE(IsAdministrator(::geteuid(), ""));
  EXPECT_TRUE(IsAdministrator(std::string("root"), ""));
  // An account that cannot be looked up is refused even when the group named does exist.
  EXPECT_FALSE(IsAdministrator(std::string("no-such-account-here"), "root"));
  EXPECT_FALSE(IsAdministrator(std::string(), "root"));
  // If the tests run as user 65534, that is the server's own user and counts as an administrator,
  // so the two refusals would not hold.
  if (::geteuid() != 65534) {
    EXPECT_FALSE(IsAdministrator(uid_t{65534}, ""));
    // A group that does not exist gives nobody the right.
    EXPECT_FALSE(IsAdministrator(uid_t{65534}, "no-such-group-here"));
  }
}

TEST(HashAccessPassword, OnlyTheRightPasswordGivesTheStoredHash) {
  // With no stored hash the third argument becomes the salt. The result is the salt, a tilde and
  // the digest in hex.
  const std::string stored = HashAccessPassword("", "Secret123", "0123456789abcdef");
  ASSERT_EQ(stored.rfind("0123456789abcdef~", 0), 0u) << stored;
  // 16 characters of salt and the tilde make 17, and a SHA-256 digest is 64 hex digits.
  EXPECT_EQ(stored.size(), 17u + 64u);
  // Once there is a stored hash, its own salt is used and the new one is ignored. Otherwise the
  // right password could not give the same text again.
  EXPECT_EQ(HashAccessPassword(stored, "Secret123", "ffffffffffffffff"), stored);
  for (const char* wrong : {"", "secret123", "Secret1234", "Secret12"}) {
    const std::string hash = HashAccessPassword(stored, wrong, "ffffffffffffffff");
    EXPECT_NE(hash, stored) << wrong;
    // The web interface compares the stored hash's length of the answer.
    EXPECT_NE(hash.compare(0, stored.size(), stored), 0) << wrong;
  }
  // SHA-256 of "0123456789abcdef:Secret123", lower-case hex (Python's hashlib).
  EXPECT_EQ(stored.substr(17), "a01907bddbf1d182a4fdb48c1c3e883ff8514d7f7a92b38ce29770a17b6b00b7");
}

class FileDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps runs at the same time out of each other's directories.
    root_ = fs::temp_directory_path() / ("access-policy-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "devices" / "lx");
    fs::create_directories(root_ / "elsewhere");
    // Two links inside the allowed directory: "out" leads to a sibling of it and "in" to a
    // directory below it. They show that a path is judged by where it leads and not by how it is
    // spelled.
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "devices" / "out");
    fs::create_directory_symlink(root_ / "devices" / "lx", root_ / "devices" / "in");
    policy_.fileDeviceDirectory = (root_ / "devices").string();
  }
  // remove_all deletes the links themselves and does not follow them.
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
  AccessPolicy policy_;
};

TEST_F(FileDeviceTest, OnlyPathsBelowTheDirectory) {
  const std::string devices = root_ / "devices";
  const struct {
    std::string path;
    bool allowed;
  } cases[] = {
      {devices + "/lx", true},
      {devices + "/lx/job.prn", true},          // not there yet: judged by its directory
      {devices + "/new/deeper/file", true},     // nor its directories
      {devices + "/in/job.prn", true},          // a link that stays below
      {devices, true},
      {devices + "/out/job.prn", false},        // a link that leads out
      {devices + "/../elsewhere/x", false},
      {devices + "/lx/../../elsewhere", false},
      {devices + "/new/../../elsewhere", false},  // dot-dots in a part not there yet
      {devices + "-sibling/x", false},          // a name that only starts like it
      {"/etc/shadow", false},
      {"relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) {
    // RefusedFileDevice returns the reason for refusing, so an empty string means that the path is
    // allowed.
    EXPECT_EQ(RefusedFileDevice(policy_, c.path).empty(), c.allowed) << c.path;
  }
}

TEST_F(FileDeviceTest, NoDirectoryNoFileDevices) {
  // A default policy names no directory, so even an existing path that policy_ accepts is refused,
  // and with a message of its own.
  EXPECT_EQ(RefusedFileDevice(AccessPolicy{}, (root_ / "devices" / "lx").string()),
            "file devices are off on this server (server option file-device-directory)");
  EXPECT_EQ(RefusedFileDevice(policy_, "/etc/shadow"), "file devices must be below " + policy_.fileDeviceDirectory);
}

}  // namespace
}  // namespace printer_app
