// `tessary import-pdf`: a PDF's text into the store as one document item and an idea per
// paragraph, each cited by its page. The file is read and split whole before the store is
// opened, so an unreadable or encrypted PDF writes nothing (and fails), and one without text,
// such as a scan, writes nothing and says so; importing the same file again adds nothing,
// wherever it has moved since.

#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "tessary-base/printable.h"
#include "tessary-cli/import_tail.h"
#include "tessary-cli/input.h"
#include "tessary-cli/more_commands.h"
#include "tessary-ffi/identifiers.h"
#include "tessary-import/import_write.h"
#include "tessary-import/pdf_import.h"
#include "tessary-import/pdf_text.h"

namespace tessary::cli {
namespace {

struct PdfArgs {
  std::string store_dir;
  std::string file;
  std::optional<std::string> title;
  std::optional<std::string> work;
  bool json = false;
};

// The report of an import of `pages` pages.
void print_counts(const PdfArgs& args, std::ostream& out, size_t pages, const MediaImport& done,
                  const std::string& media_id) {
  print_media_import(out, args.json, args.file, media_id, done, {{"pages", pages}},
                     std::to_string(pages) + (pages == 1 ? " page, " : " pages, "));
}

// The pages a paper prints its own DOI on: the first page, or the second after a cover.
constexpr size_t kDoiPages = 2;

// The DOIs the first pages print, in reading order.
std::vector<std::string> dois_on_first_pages(const import::PdfText& text) {
  std::string words;
  for (size_t p = 0; p < text.pages.size() && p < kDoiPages; ++p) {
    for (const import::PdfWord& w : text.pages[p].words) (words += w.text) += ' ';
  }
  return ffi::extract_dois(words);
}

tessary::base::Status run_import_pdf(const PdfArgs& args, std::ostream& out) {
  namespace fs = std::filesystem;
  // Citations open the file itself, so it must have a place.
  if (args.file == "-")
    return tessary::base::fail("import-pdf reads a named file, not standard input");
  std::error_code ec;
  const fs::path absolute = fs::absolute(args.file, ec);
  if (ec) return tessary::base::fail("opening " + args.file + ": " + ec.message());
  InputFile input = TRY(InputFile::open(args.file));
  const std::string bytes = TRY(input.read_all());
  const auto text = import::read_pdf_text(bytes);
  if (!text && text.error().problem == import::PdfProblem::NoText) {
    // A valid PDF without text (a scan) adds nothing, which is no error.
    print_counts(args, out, 0, MediaImport{}, "");
    if (!args.json) {
      report_nothing_to_import(out, args.file,
                               "no text to read (its pages are images, as in a scan; run OCR on "
                               "it first, for example with ocrmypdf)");
    }
    return {};
  }
  if (!text) {
    return tessary::base::fail("cannot import " + args.file + ": " + text.error().message +
                               "; nothing was written");
  }
  std::optional<std::string> title = args.title;
  const import::PdfImport import = import::pdf_import(
      *text, bytes, import::file_url(absolute.lexically_normal().string()), title);
  import::PdfImport named = import;
  if (!named.media.title) named.media.title = absolute.stem().string();
  if (named.ideas.empty()) {
    print_counts(args, out, text->pages.size(), MediaImport{}, named.media.id);
    if (!args.json) report_nothing_to_import(out, args.file, "no paragraph of text");
    return {};
  }

  const MediaImport written = TRY(write_media_import(args.store_dir, named.media, named.ideas,
                                                     args.work, dois_on_first_pages(*text)));
  print_counts(args, out, text->pages.size(), written, named.media.id);
  return {};
}

}  // namespace

Registered add_import_pdf_command(CLI::App& app) {
  auto args = std::make_shared<PdfArgs>();
  CLI::App* cmd = app.add_subcommand(
      "import-pdf", "Add a PDF's text as one document item and an idea per paragraph, by page");
  cmd->add_option("STORE_DIR", args->store_dir, "Store directory (created when missing)")
      ->required();
  cmd->add_option("FILE", args->file, "PDF file (citations open it at the page)")->required();
  cmd->add_option("--title", args->title,
                  "Title of the document (default: its own title, else the file name)");
  cmd->add_option("--work", args->work,
                  "The work of the bibliography the document is, by cite key or DOI (default: "
                  "the work whose DOI its first pages print, if any)");
  cmd->add_flag("--json", args->json, "Print the counts as JSON");
  return {cmd, [args](std::ostream& out) { return run_import_pdf(*args, out); }};
}

}  // namespace tessary::cli
