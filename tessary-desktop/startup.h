#pragma once
// Building the model the command line asks for, step by step, so that the window's loader
// (model_loader.h) can run it on its worker and show how far it has got.

#include <memory>
#include <string>

#include "tessary-base/error.h"
#include "tessary-desktop/entry.h"
#include "tessary-desktop/model.h"

namespace tessary::desktop {

// For a store launch: creates the store directory as opening the store would ("open <path>"
// on failure), so that a path that can never hold a store is reported at once, before any
// font search or window, while the slow reading of the store is left to the loader.
tessary::base::Status prepare_store_dir(const LaunchMode& mode);

// What the status line names while `mode` loads: "the seed corpus" or "store <path>".
std::string load_subject(const LaunchMode& mode);

// The seed model, or the durable store of mode.path opened ("open <path>" on failure) and
// read into a model in three steps (opening the store, opening its kept search index, the
// citation audit);
// then, with mode.bib, one more step reading that file ("reading bibliography <path>"), whose
// audit Verify shows in place of the probe.
tessary::base::Result<std::unique_ptr<Model>> build_model(const LaunchMode& mode,
                                                          const Model::StepReport& report);

}  // namespace tessary::desktop
