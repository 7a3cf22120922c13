// The workstation's entry: the self-test, or a window over the seed store or a durable store
// directory. Errors print as "Error: " and their chain, with exit status 1.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tessary-desktop/app.h"
#include "tessary-desktop/entry.h"
#include "tessary-desktop/model.h"
#include "tessary-desktop/self_test.h"

namespace {

using tessary::desktop::LaunchMode;
using tessary::desktop::Model;

ostrune::Status run(const std::vector<std::string>& args) {
  const LaunchMode mode = tessary::desktop::choose_mode(args);
  if (mode.kind == LaunchMode::Kind::SelfTest) {
    Model model = Model::bundled();
    const std::string line = tessary::desktop::run_self_test(model).dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return {};
  }
  // The model is complete before any font is looked for: a bad store directory is reported
  // even where no font exists.
  std::unique_ptr<Model> model;
  if (mode.kind == LaunchMode::Kind::Store) {
    auto store = tessary::store::TessaryStore::open(mode.path, tessary::desktop::kStoreDim);
    if (!store) return std::unexpected(std::move(store.error()).context("open " + mode.path));
    model = std::make_unique<Model>(Model::from_store(std::move(*store)));
  } else {
    model = std::make_unique<Model>(Model::bundled());
  }
  pellum::Font font = TRY(tessary::desktop::find_font(tessary::desktop::kFontCandidates));
  tessary::desktop::App app(std::move(model), std::move(font));
  return app.run();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  ostrune::Status status = run(args);
  if (!status) {
    const std::string text = "Error: " + status.error().debug_string() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    return 1;
  }
  return 0;
}
