// The workstation's entry: the self-test, or a window over the seed store or a durable store
// directory. Errors print as "Error: " and their chain, with exit status 1.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tessary-desktop/app.h"
#include "tessary-desktop/entry.h"
#include "tessary-desktop/model.h"
#include "tessary-desktop/model_loader.h"
#include "tessary-desktop/self_test.h"
#include "tessary-desktop/startup.h"

namespace {

using tessary::desktop::LaunchMode;
using tessary::desktop::Model;
using tessary::desktop::ModelLoader;
using tessary::desktop::Workstation;

// How run() ended: its status, and whether the model was still being read when it did.
struct Outcome {
  tessary::base::Status status;
  bool loading = false;
};

Outcome run(const std::vector<std::string>& args) {
  if (auto error = tessary::desktop::command_line_error(args)) return {tessary::base::fail(*error)};
  const LaunchMode mode = tessary::desktop::choose_mode(args);
  if (mode.kind == LaunchMode::Kind::SelfTest) {
    Model model = Model::bundled();
    const std::string line = tessary::desktop::run_self_test(model).dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    return {};
  }
  if (auto prepared = tessary::desktop::prepare_store_dir(mode); !prepared) {
    return {std::move(prepared)};
  }
  // The model is built on a worker while the font is found and the window opens, so the
  // first frame shows at once, saying what is being read.
  auto loader =
      std::make_unique<ModelLoader>(tessary::desktop::load_subject(mode),
                                    [mode](const ModelLoader::Report& report)
                                        -> tessary::base::Result<std::unique_ptr<Workstation>> {
                                      auto model = tessary::desktop::build_model(mode, report);
                                      if (!model) return std::unexpected(std::move(model.error()));
                                      return std::unique_ptr<Workstation>(std::move(*model));
                                    });
  // A store that cannot be opened is reported in place of any font or window error, as the
  // cause the user has to fix first.
  auto model_error_or = [&](std::unique_ptr<ModelLoader> pending,
                            tessary::base::Error other) -> Outcome {
    auto model = pending->take();
    if (!model) return {std::unexpected(std::move(model.error()))};
    return {std::unexpected(std::move(other))};
  };
  auto font = tessary::desktop::find_font(tessary::desktop::kFontCandidates);
  if (!font) return model_error_or(std::move(loader), std::move(font.error()));
  tessary::desktop::App app(std::move(loader), std::move(*font));
  tessary::base::Status status = app.run();
  if (!app.loading()) return {std::move(status)};
  std::unique_ptr<ModelLoader> pending = app.release_loader();
  if (!status) return model_error_or(std::move(pending), std::move(status.error()));
  // Closed while the store was still being read: leave without waiting for the worker.
  pending.release();
  return {std::move(status), true};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  Outcome outcome = run(args);
  int code = 0;
  if (!outcome.status) {
    const std::string text = "Error: " + outcome.status.error().debug_string() + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    code = 1;
  }
  if (outcome.loading) {
    // The worker is still reading the store; leave without running destructors under it.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
  }
  return code;
}
