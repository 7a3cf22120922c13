// Opening an address with the desktop's opener, as a child process started without a shell.
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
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

bool is_scheme_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

}  // namespace

bool is_openable_address(std::string_view address) {
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"
  if (address.empty() ||
      !((address[0] >= 'a' && address[0] <= 'z') || (address[0] >= 'A' && address[0] <= 'Z'))) {
    return false;
  }
  std::size_t i = 1;
  while (i < address.size() && is_scheme_char(address[i])) ++i;
  if (i >= address.size() || address[i] != ':' || i + 1 == address.size()) return false;
  for (char c : address) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  return true;
}

Status open_address(std::string_view address) {
  if (!is_openable_address(address)) {
    return fail("not an address to open: " + std::string(address));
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
