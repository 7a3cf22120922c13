// Opening an address with the desktop's opener, as a child process started without a shell.
// The opener does whatever the desktop does with an address (a file link to a launcher runs
// it, a custom scheme starts its handler), and the addresses come from stored texts, which may
// come from someone else: so only web links and links to a local regular file are handed on.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <thread>

#include "tessary-base/platform.h"

extern char** environ;

namespace tessary::base::platform {
namespace {

#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_lower(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i]) return false;
  }
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The local path a "file:" address names ("file:///p", "file://localhost/p"), percent-decoded,
// without its query or fragment; nothing for another host or a malformed escape.
std::optional<std::string> file_path(std::string_view address) {
  std::string_view rest = address.substr(5);  // after "file:"
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  if (starts_with_lower(rest, "localhost/")) rest.remove_prefix(9);
  if (!rest.starts_with('/')) return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] != '%') {
      path += rest[i];
      continue;
    }
    if (i + 2 >= rest.size()) return std::nullopt;
    const int hi = hex_value(rest[i + 1]);
    const int lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    path += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return path;
}

bool is_launcher_name(std::string_view path) {
  constexpr std::string_view kLauncher = ".desktop";
  if (path.size() < kLauncher.size()) return false;
  return starts_with_lower(path.substr(path.size() - kLauncher.size()), kLauncher);
}

// A local file the opener may be given: a regular file (through links, as the opener will
// see it), neither named nor resolving to a desktop launcher.
bool is_openable_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (is_launcher_name(path)) return false;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return false;
  const bool launcher = is_launcher_name(resolved);
  std::free(resolved);
  return !launcher;
}

}  // namespace

bool is_openable_address(std::string_view address) {
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  if (starts_with_lower(address, "https://") || starts_with_lower(address, "http://")) {
    return address.size() > address.find("//") + 2;  // a host after the slashes
  }
  if (starts_with_lower(address, "file:")) {
    std::optional<std::string> path = file_path(address);
    return path && is_openable_file(*path);
  }
  return false;
}

Status open_address(std::string_view address) {
  if (!is_openable_address(address)) {
    return fail(
        "not opened (only http and https links, and file links to a regular file, are "
        "opened): " +
            std::string(address),
        ErrorKind::InvalidInput);
  }
  std::string program(kOpener);
  std::string arg(address);
  char* argv[] = {program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  const int err = posix_spawnp(&pid, kOpener, nullptr, nullptr, argv, environ);
  if (err != 0) {
    return std::unexpected(Error::from_errno(err).context(std::string("starting ") + kOpener));
  }
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace tessary::base::platform
