// `tessary audit` and `tessary picks`: the research operations over a file.

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "ostrune/error.h"
#include "tessary-cli/commands.h"
#include "tessary-cli/input.h"
#include "tessary-ffi/citation_audit.h"
#include "tessary-ffi/json_codec.h"
#include "tessary-ffi/pick_ranking.h"

namespace tessary::cli {

namespace {

ostrune::Result<std::string> read_whole(const std::string& file) {
  InputFile input = TRY(InputFile::open(file));
  return input.read_all();
}

}  // namespace

ostrune::Status run_audit(const std::string& file, std::ostream& out) {
  // The digest seals the bytes exactly as read (after inflating gzip), so nothing is
  // re-encoded on the way; a bibliography in another encoding than UTF-8 is audited as it is.
  const std::string text = TRY(read_whole(file));
  out << ffi::dump_json(ffi::cindral_bib_audit(text)) << '\n';
  return {};
}

ostrune::Status run_picks(const std::string& file, std::ostream& out) {
  const std::string text = TRY(read_whole(file));
  auto context = [&] {
    return "reading comments from " + (file == "-" ? std::string("<stdin>") : file);
  };
  nlohmann::json value = TRY(with_context(ffi::parse_json(text), context));
  auto comments = TRY(with_context(ffi::comments_from_json(value), context));
  out << ffi::dump_json(ffi::rank_picks(std::move(comments))) << '\n';
  return {};
}

}  // namespace tessary::cli
