#pragma once
// Libraries that only one command needs (poppler for PDF files, pocketsphinx for speech) live
// in modules beside the program, so that no other command pays for loading them: each is
// opened by the first call that needs it, at a path relative to the running program's folder
// that the build fixes (the same in the build tree as in an installed tree). Thread-safe.

#include <string_view>

#include "tessary-base/error.h"

namespace tessary::base {

// The entry `symbol` of the module at `relative_path` (from the running program's folder),
// opened now and kept open for the rest of the process. On failure the message reads
// "<feature> is unavailable: " and then why: the program's own path is unknown, the module
// cannot be loaded (its path and the loader's reason), or it holds no such entry ("<path> is
// not this program's <module>").
Result<void*> load_module_entry(std::string_view relative_path, const char* symbol,
                                std::string_view feature, std::string_view module);

}  // namespace tessary::base
