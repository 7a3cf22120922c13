/*
 * Checks which addresses are let through to the desktop's opener and how the opener is started.
 * The first test builds real files and links in a temporary directory, because file addresses are
 * judged by what is on disk. The other two change PATH around one open_address call, so that a
 * script stands in for the opener or none is found, and put it back before checking the result.
 * PATH belongs to the whole process, so these tests must not run beside others in the same
 * process.
 */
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

TEST(OpenAddress, OnlyWebLinksAndLinksToARegularFile) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tessary-openable-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const char* name : {"a.pdf", "run.desktop", "a b.pdf"}) std::ofstream(dir / name) << "x";
  // This link has a harmless name and leads to a launcher, so it is refused by the look at the
  // resolved path and not by the name check. link.pdf is its counterpart: a link as such is no
  // reason to refuse.
  std::filesystem::create_symlink(dir / "run.desktop", dir / "innocent.pdf");
  std::filesystem::create_symlink(dir / "a.pdf", dir / "link.pdf");
  const std::string d = dir.string();
  struct Case {
    std::string address;
    bool openable;
  } cases[] = {
      {"https://tessary.app/watch?v=yt:abc&t=60", true},
      {"HTTP://example.org/a", true},
      {"file://" + d + "/a.pdf#page=3", true},
      {"file://localhost" + d + "/a.pdf", true},
      {"file://" + d + "/a%20b.pdf", true},
      {"file://" + d + "/link.pdf", true},  // a link to a regular file
      {"file://" + d, false},               // a directory
      {"file://" + d + "/run.desktop", false},
      {"file://" + d + "/innocent.pdf", false},  // a link to a launcher
      {"file://" + d + "/missing.pdf", false},
      {"file://" + d + "/a%2", false},
      {"file://elsewhere" + d + "/a.pdf", false},
      {"file:///etc", false},
      {"javascript:alert(1)", false},
      {"smb://host/share", false},
      {"ssh://evil@host", false},
      {"doi:10.1000/182", false},
      {"x-tessary+1.0:thing", false},
      {"", false},
      {"https://", false},
      {"-n https://a", false},
      {"--help", false},
      {"/etc/passwd", false},
      {"https://a b", false},
      {"https://a\nrm", false},
      {"https://a\x7f", false},
  };
  // The file cases are checked against the disk, so the directory has to stay until this loop is
  // done.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(is_openable_address(c.address), c.openable);
  }
  // open_address repeats the check itself, so a refused address comes back as an error before any
  // process is started.
  const Status refused = open_address("javascript:alert(1)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "not opened (only http and https links, and file links to a regular file, are "
            "opened): javascript:alert(1)");
  std::filesystem::remove_all(dir);
}

#ifdef __APPLE__
// Must equal the opener name in platform_open.cc, which is local to that file; otherwise the
// script below would not be the program that is looked up.
constexpr const char* kOpenerName = "open";
#else
constexpr const char* kOpenerName = "xdg-open";
#endif

// The opener found first on PATH is a script that writes its arguments, one a line.
TEST(OpenAddress, TheOpenerGetsTheAddressAsItsOneArgument) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("ostrune-open-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The existence of this file is the signal the test waits for. The script therefore writes to
  // "args.tmp" and renames it when complete, so a half-written file is not read.
  const auto out = dir / "args";
  {
    // The inner block closes the script before it is started: its text must be flushed, and Linux
    // refuses to execute a file still open for writing.
    std::ofstream script(dir / kOpenerName);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" << out.string()
           << ".tmp\" && mv \"" << out.string() << ".tmp\" \"" << out.string() << "\"\n";
  }
  std::filesystem::permissions(dir / kOpenerName, std::filesystem::perms::owner_all);
  const char* old_path = std::getenv("PATH");
  // Copied because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (dir.string() + ":" + saved).c_str(), 1);

  // The quotes, "$(x)", ";" and "&" would be altered or split by a shell. There is no blank in it,
  // since is_openable_address would refuse that.
  const std::string address = "https://tessary.app/watch?v=yt:a'b\";$(x)&t=1";
  const Status opened = open_address(address);
  ::setenv("PATH", saved.c_str(), 1);
  // Has to stop the test here: without a started child the loop below would wait for a file that
  // does not come.
  ASSERT_TRUE(opened) << opened.error().debug_string();
  // The child runs on its own; wait for its file (a hang runs into ctest's timeout).
  while (!std::filesystem::exists(out)) std::this_thread::yield();
  std::ifstream in(out);
  std::stringstream got;
  got << in.rdbuf();
  // One line means one argument; an address split in two would give two lines.
  EXPECT_EQ(got.str(), address + "\n");
  std::filesystem::remove_all(dir);
}

TEST(OpenAddress, AMissingOpenerIsAnError) {
  const char* old_path = std::getenv("PATH");
  const std::string saved = old_path ? old_path : "";
  ::setenv("PATH", "/nonexistent-dir-for-ostrune", 1);
  // The address passes the check, so the error can come from the failed start alone.
  const Status opened = open_address("https://a.example/");
  ::setenv("PATH", saved.c_str(), 1);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), std::string("starting ") + kOpenerName);
}

}  // namespace
}  // namespace tessary::base::platform
