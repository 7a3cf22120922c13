#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tessary-base/platform.h"

namespace tessary::base::platform {
namespace {

TEST(OpenAddress, OnlyAddressesWithASchemeAndNoSpaces) {
  struct Case {
    const char* address;
    bool openable;
  } cases[] = {
      {"https://tessary.app/watch?v=yt:abc&t=60", true},
      {"file:///tmp/a.pdf#page=3", true},
      {"doi:10.1000/182", true},
      {"x-tessary+1.0:thing", true},
      {"", false},
      {"-n https://a", false},  // read as an option
      {"--help", false},
      {"/etc/passwd", false},  // a path, not an address
      {"https:", false},       // nothing after the scheme
      {"1https://a", false},   // a scheme starts with a letter
      {"https://a b", false},  // would be one argument, but is no address
      {"https://a\nrm", false},
      {"https://a\x7f", false},
      {"://a", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_openable_address(c.address), c.openable);
  }
  const Status refused = open_address("--version");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "not an address to open: --version");
}

#ifdef __APPLE__
constexpr const char* kOpenerName = "open";
#else
constexpr const char* kOpenerName = "xdg-open";
#endif

// The opener found first on PATH is a script that writes its arguments, one a line.
TEST(OpenAddress, TheOpenerGetsTheAddressAsItsOneArgument) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("ostrune-open-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto out = dir / "args";
  {
    std::ofstream script(dir / kOpenerName);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << out.string()
           << ".tmp\" && mv \"" << out.string() << ".tmp\" \"" << out.string() << "\"\n";
  }
  std::filesystem::permissions(dir / kOpenerName, std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);

  const std::string address = "https://tessary.app/watch?v=yt:a'b\";$(x)&t=1";
  const Status opened = open_address(address);
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(opened) << opened.error().debug_string();
  // The child runs on its own; wait for its file (a hang runs into ctest's timeout).
  while (!std::filesystem::exists(out)) std::this_thread::yield();
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), address + "\n");
  std::filesystem::remove_all(dir);
}

TEST(OpenAddress, AMissingOpenerIsAnError) {
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", "/nonexistent-dir-for-ostrune", 1);
  const Status opened = open_address("https://a.example/");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), std::string("starting ") + kOpenerName);
}

}  // namespace
}  // namespace tessary::base::platform
