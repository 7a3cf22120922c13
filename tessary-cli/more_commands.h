#pragma once
// Commands that register their own arguments: each add_* function adds one subcommand to the
// tool's command line and returns it with the function that runs it once the command line
// is parsed. The runner writes its result to `out` and returns the error that main() prints
// as "Error: " + the chain; progress and notices go to standard error.

#include <functional>
#include <ostream>

#include "tessary-base/error.h"

namespace CLI {
class App;
}

namespace tessary::cli {

struct Registered {
  CLI::App* command;
  std::function<tessary::base::Status(std::ostream& out)> run;
};

Registered add_export_command(CLI::App& app);
Registered add_show_command(CLI::App& app);
Registered add_cite_command(CLI::App& app);
Registered add_list_command(CLI::App& app);
Registered add_remove_command(CLI::App& app);
Registered add_import_subtitles_command(CLI::App& app);
Registered add_import_pdf_command(CLI::App& app);
Registered add_embed_command(CLI::App& app);
Registered add_import_audio_command(CLI::App& app);
Registered add_note_command(CLI::App& app);
Registered add_edit_command(CLI::App& app);
Registered add_tag_command(CLI::App& app);
Registered add_untag_command(CLI::App& app);

}  // namespace tessary::cli
