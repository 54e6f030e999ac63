/*
 * Decides where a request to a host may connect and edits the device files behind that decision. A
 * lookup tries loopback names, then the host map, and otherwise answers offline. The map is read
 * from disk each time, so a new mapping counts from the next lookup. Lookup and rewriting share
 * one line parser, so they agree on which host a line names.
 */
#include "Platform/Network/OfflineDevice.h"

#include <arpa/inet.h>

#include <charconv>
#include <sstream>
#include <vector>

#include "Platform/Foundation/Device.h"
#include "Platform/Foundation/FileManager.h"
#include "Platform/Network/HTTPHeaderFields.h"

namespace net {
namespace {

std::string networkDirectory() { return ns::Device::current().directory() + "/Network"; }

struct HostLine {
  std::string host;
  int port = 0;
};

// Takes the first two words before any '#' and ignores further ones. "a.test 8443 # x" gives port
// 8443; a port of "8443x", 0 or 65536 gives nothing, as does a blank line.
std::optional<HostLine> parseHostLine(std::string_view line) {
  if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  std::istringstream words{std::string(line)};
  HostLine entry;
  std::string port;
  if (!(words >> entry.host >> port)) return std::nullopt;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), entry.port);
  if (ec != std::errc() || end != port.data() + port.size() || entry.port <= 0 || entry.port > 65535) {
    return std::nullopt;
  }
  return entry;
}

bool isLoopbackAddress(std::string_view host) {
  if (headerNameEquals(host, "localhost")) return true;
  std::string bare(host);
  // inet_pton takes only a bare address, so "[::1]" is cut to "::1" first.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, bare.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

bool writeText(const std::string& path, const std::string& text, ns::Error* error) {
  ns::FileManager& files = ns::FileManager::defaultManager();
  if (!files.createDirectory(path.substr(0, path.rfind('/')), true, error)) return false;
  return files.writeData(ns::Data(text.begin(), text.end()), path, ns::WriteOptions{.atomic = true}, error);
}

}  // namespace

std::string hostMapPath() { return networkDirectory() + "/hosts"; }

namespace {

// The host map's lines; none when it is missing or no regular file (a pipe
// there is never waited on).
std::istringstream hostMapLines() {
  auto bytes = ns::FileManager::defaultManager().contentsAtPath(hostMapPath());
  return std::istringstream(bytes ? std::string(bytes->begin(), bytes->end()) : std::string());
}

}  // namespace
std::string trustedCertificatesDirectory() { return networkDirectory() + "/TrustedCertificates"; }

bool mapHostToLoopback(std::string_view host, int port, ns::Error* error) {
  std::string kept;
  std::istringstream in = hostMapLines();
  for (std::string line; std::getline(in, line);) {
    std::optional<HostLine> entry = parseHostLine(line);
    // Drops each valid line of this host, so the one appended below replaces them. Comments, blank
    // lines and lines that do not parse are kept.
    if (entry && headerNameEquals(entry->host, host)) continue;
    kept += line + "\n";
  }
  kept += std::string(host) + " " + std::to_string(port) + "\n";
  return writeText(hostMapPath(), kept, error);
}

bool trustCertificateAuthority(std::string_view name, std::string_view pem, ns::Error* error) {
  return writeText(trustedCertificatesDirectory() + "/" + std::string(name) + ".pem", std::string(pem), error);
}

HostRoute routeForHost(std::string_view host) {
  // Checked before the map, so a map line cannot redirect a loopback name.
  if (isLoopbackAddress(host)) return {HostRoute::Kind::Loopback, 0};
  // Without a booted device there is no map: a lookup must not create the
  // default device as a side effect.
  if (!ns::Device::isBooted()) return {};
  std::istringstream in = hostMapLines();
  for (std::string line; std::getline(in, line);) {
    std::optional<HostLine> entry = parseHostLine(line);
    // The first matching line wins when the file names a host twice.
    if (entry && headerNameEquals(entry->host, host)) return {HostRoute::Kind::Mapped, entry->port};
  }
  return {};
}

}  // namespace net
