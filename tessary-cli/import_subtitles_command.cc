// `tessary import-subtitles`: a WebVTT or SubRip file of a recording into the store as one
// media item and its ideas. The whole file is read and checked before the store is opened:
// a file that is not WebVTT or SubRip writes nothing, cues that cannot be read are skipped
// with a warning, and a track without text says so; importing the same file again adds
// nothing.

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "tessary-base/printable.h"
#include "tessary-cli/import_tail.h"
#include "tessary-cli/input.h"
#include "tessary-cli/more_commands.h"
#include "tessary-import/captions.h"
#include "tessary-import/import_write.h"
#include "tessary-import/subtitle_import.h"

namespace tessary::cli {
namespace {

using SubtitleArgs = MediaImportArgs;

tessary::base::Status run_import_subtitles(const SubtitleArgs& args, std::ostream& out) {
  const import::MediaAddress address = TRY(media_address_arg(args.url));
  InputFile input = TRY(InputFile::open(args.file));
  const std::string content = TRY(input.read_all());
  const auto captions = import::parse_captions(content, import::caption_format(args.file, content));
  if (!captions) {
    std::cerr << base::printable(input.display_name()) << ':' << captions.error().line << ": "
              << base::printable(captions.error().message) << '\n';
    return tessary::base::fail("bad subtitle file " + input.display_name() +
                               "; nothing was written");
  }
  print_problems(std::cerr, input.display_name(), captions->warnings, "warning");
  import::SubtitleOptions options{args.url, args.title, args.speaker};
  if (!options.title && args.file != "-") {
    options.title = std::filesystem::path(args.file).stem().string();
  }
  const import::SubtitleImport import = import::subtitle_import(*captions, address, options);
  if (import.ideas.empty()) {
    // A track without cues, or with only sound descriptions, is valid and adds nothing.
    print_media_import(out, args.json, input.display_name(), import.media.id, MediaImport{});
    if (!args.json) report_nothing_to_import(out, input.display_name(), "no cue with text");
    return {};
  }

  const MediaImport written =
      TRY(write_media_import(args.store_dir, import.media, import.ideas, args.work));
  print_media_import(out, args.json, input.display_name(), import.media.id, written);
  return {};
}

}  // namespace

Registered add_import_subtitles_command(CLI::App& app) {
  auto args = std::make_shared<SubtitleArgs>();
  CLI::App* cmd = app.add_subcommand(
      "import-subtitles",
      "Add a talk's WebVTT or SubRip subtitles as one media item and an idea per sentence");
  cmd->add_option("STORE_DIR", args->store_dir, "Store directory (created when missing)")
      ->required();
  cmd->add_option("FILE", args->file, "Subtitle file (.vtt or .srt), or - for standard input")
      ->required();
  cmd->add_option("--url", args->url, "Address of the recording, which citations open")->required();
  cmd->add_option("--title", args->title, "Title of the recording (default: the file name)");
  cmd->add_option("--speaker", args->speaker, "Speaker of the cues that name no voice");
  cmd->add_option("--work", args->work,
                  "The work of the bibliography the talk presents, by cite key or DOI");
  cmd->add_flag("--json", args->json, "Print the counts as JSON");
  return {cmd, [args](std::ostream& out) { return run_import_subtitles(*args, out); }};
}

}  // namespace tessary::cli
