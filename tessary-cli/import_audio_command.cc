// `tessary import-audio`: a recording without captions into the store as one media item and
// its ideas, transcribed by speech recognition and cut at the speaker's pauses. The ideas
// are marked as machine transcripts with their confidence: rough text, findable, not
// quotable. The whole file is transcribed before the store is opened, so a file that does not
// read writes nothing; importing the same file again adds nothing.

#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tessary-base/printable.h"
#include "tessary-cli/import_tail.h"
#include "tessary-cli/more_commands.h"
#include "tessary-ffi/json_codec.h"
#include "tessary-import/audio_import.h"
#include "tessary-import/subtitle_import.h"

namespace tessary::cli {
namespace {

using AudioArgs = MediaImportArgs;

// Takes a recording from arguments to report in one pass: check the address and the path,
// transcribe, cut into ideas, write, print. The checks come first because transcription is the
// long step, and a wrong argument should fail before it. `counts` and `work` keep their initial
// values when there is nothing to write, and both report forms read them.
tessary::base::Status run_import_audio(const AudioArgs& args, std::ostream& out) {
  const import::MediaAddress address = TRY(media_address_arg(args.url));
  if (args.file == "-") return tessary::base::fail("import-audio reads a file, not standard input");
  std::error_code ec;
  // A directory would fail the next test too; this one only gives it a clearer message. With `ec`
  // passed, neither call throws, and a path that cannot be examined ends as "no audio file".
  if (std::filesystem::is_directory(args.file, ec)) {
    return tessary::base::fail(args.file + " is a directory, not a file");
  }
  if (!std::filesystem::is_regular_file(args.file, ec)) {
    return tessary::base::fail("no audio file " + args.file);
  }
  // Progress in tenths of a second of the recording.
  ProgressBar bar("transcribing", ProgressBar::stderr_is_terminal());
  // Shows the bar before the first callback, while the total is still unknown.
  bar.update(0, std::nullopt, 0);
  auto transcript = import::transcribe_audio(args.file, [&](double done, double total) {
    // At 12.34 s of a 60 s recording this passes 123 of 600, and 12 as the last argument: the
    // casts cut off the fraction.
    bar.update(uint64_t(done * 10), uint64_t(total * 10), uint64_t(done));
  });
  // Ended before the result is tested, so both outcomes leave a finished bar.
  bar.finish();
  if (!transcript) {
    return tessary::base::fail(tessary::base::Error(transcript.error() + "; nothing was written")
                                   .context("transcribing " + args.file));
  }
  import::AudioOptions options{args.title, args.speaker};
  // For "talks/intro.flac" the default title is "intro", without the extension, while the report
  // names the file "intro.flac".
  if (!options.title) options.title = std::filesystem::path(args.file).stem().string();
  const import::SubtitleImport import = import::audio_import(*transcript, address, options);
  const std::string name = std::filesystem::path(args.file).filename().string();
  import::ImportCounts counts;
  std::optional<std::string> work;
  // Without ideas the store is not touched, so a silent recording neither creates a store nor adds
  // a media item.
  if (!import.ideas.empty()) {
    const MediaImport written =
        TRY(write_media_import(args.store_dir, import.media, import.ideas, args.work));
    counts = written.counts;
    work = written.work;
  }
  if (args.json) {
    // With --json a recording without speech still prints this document, with "ideas" at 0, rather
    // than the sentence below. The "work" key is present only when the import was tied to a work,
    // so readers must allow for its absence.
    nlohmann::json doc = {{"ideas", counts.ideas},
                          {"media_id", import.media.id},
                          {"new_ideas", counts.new_ideas},
                          {"new_media", counts.new_media},
                          {"source", import::kMachineTranscript}};
    if (work) doc["work"] = *work;
    out << ffi::dump_json(doc) << '\n';
  } else if (counts.ideas == 0) {
    report_nothing_to_import(out, name, "no speech recognised");
  } else {
    out << "imported " << base::printable(name) << ": media " << import.media.id << " ("
        << (counts.new_media ? "new" : "known") << "), " << counts.ideas
        << " ideas transcribed by machine (" << counts.new_ideas << " new)";
    if (work) out << ", work " << *work;
    out << "; machine transcripts are rough: findable, not quotable\n";
  }
  return {};
}

}  // namespace

Registered add_import_audio_command(CLI::App& app) {
  // Shared with the returned lambda, because the options below write into it at parse time, when
  // this function is long done.
  auto args = std::make_shared<AudioArgs>();
  CLI::App* cmd = app.add_subcommand(
      "import-audio",
      "Add a recording without captions, transcribed by speech recognition, as one media "
      "item and an idea per stretch between pauses");
  cmd->add_option("STORE_DIR", args->store_dir, "Store directory (created when missing)")
      ->required();
  cmd->add_option("FILE", args->file, "Audio file (WAV, FLAC, Ogg)")->required();
  cmd->add_option("--url", args->url, "Address of the recording, which citations open")->required();
  cmd->add_option("--title", args->title, "Title of the recording (default: the file name)");
  cmd->add_option("--speaker", args->speaker, "Speaker of the recording");
  cmd->add_option("--work", args->work,
                  "The work of the bibliography the talk presents, by cite key or DOI");
  cmd->add_flag("--json", args->json, "Print the counts as JSON");
  return {cmd, [args](std::ostream& out) { return run_import_audio(*args, out); }};
}

}  // namespace tessary::cli
