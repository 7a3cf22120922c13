/*
 * Picks the model directory from flag, environment or per-user default, tests whether a model is
 * there and words the notice when it is not. An empty path stands for "no default" all the way
 * through.
 */
#include "tessary-embed/model_files.h"

#include <cstdlib>
#include <system_error>

namespace tessary::embed {

namespace {

// An empty variable counts as unset. The pointer belongs to the environment, so callers copy it
// into a path at once.
const char* nonempty_env(const char* name) {
  const char* v = std::getenv(name);
  return (v != nullptr && *v != '\0') ? v : nullptr;
}

}  // namespace

std::filesystem::path default_model_dir() {
  std::filesystem::path data;
  if (const char* xdg = nonempty_env("XDG_DATA_HOME")) {
    data = xdg;
  } else if (const char* home = nonempty_env("HOME")) {
    data = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return data / "tessary" / "model-embeddings-en";
}

std::filesystem::path chosen_model_dir(const std::optional<std::filesystem::path>& flag) {
  if (flag) return *flag;
  if (const char* dir = nonempty_env(kModelDirVariable)) return dir;
  return default_model_dir();
}

bool model_present(const std::filesystem::path& dir) {
  // Without this check the names below would be looked up in the current directory.
  if (dir.empty()) return false;
  // With an error code, an unreadable directory gives false instead of an exception.
  std::error_code ec;
  return std::filesystem::is_regular_file(dir / "model.json", ec) &&
         std::filesystem::is_regular_file(dir / "vocab.json", ec);
}

std::string meaning_off_notice(const std::filesystem::path& looked_in) {
  std::string where = looked_in.empty() ? std::string("(no HOME)") : looked_in.string();
  return "meaning search is off: no sentence-embedding model in " + where +
         "; run scripts/setup to fetch it, or name a model directory with --model DIR or " +
         kModelDirVariable;
}

}  // namespace tessary::embed
