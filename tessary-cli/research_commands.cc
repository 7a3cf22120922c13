// `tessary audit` and `tessary picks`: the research operations over a file.

#include <optional>
#include <ostream>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "tessary-base/error.h"
#include "tessary-cli/commands.h"
#include "tessary-cli/input.h"
#include "tessary-cli/store_access.h"
#include "tessary-ffi/citation_audit.h"
#include "tessary-ffi/identifiers.h"
#include "tessary-ffi/json_codec.h"
#include "tessary-ffi/pick_ranking.h"
#include "tessary-import/bibtex_reader.h"
#include "tessary-store/store_audit.h"

namespace tessary::cli {

namespace {

tessary::base::Result<std::string> read_whole(const std::string& file) {
  InputFile input = TRY(InputFile::open(file));
  return input.read_all();
}

}  // namespace

tessary::base::Status run_audit(const std::string& file, std::ostream& out) {
  // The digest seals the bytes exactly as read (after inflating gzip), so nothing is
  // re-encoded on the way; a bibliography in another encoding than UTF-8 is audited as it is.
  const std::string text = TRY(read_whole(file));
  out << ffi::dump_json(ffi::cindral_bib_audit(text)) << '\n';
  return {};
}

tessary::base::Result<int> run_audit_with_store(const std::string& file,
                                                const std::string& store_dir, bool allow_damage,
                                                std::ostream& out) {
  const std::string text = TRY(read_whole(file));

  // Which entry each DOI sits in: the DOIs of every entry's fields, found as the audit finds
  // them, so that the text of a DOI matches the audit's own. The first entry citing it wins.
  std::unordered_map<std::string, std::string> key_of;
  const import::BibFile bib = import::read_bibtex(text);
  for (const import::BibEntry& entry : bib.entries) {
    for (const import::BibField& field : entry.fields) {
      for (std::string& doi : ffi::extract_dois(field.value)) key_of.try_emplace(doi, entry.key);
    }
  }
  // Opened after the bibliography is read: the reader forks, and a small process forks faster.
  auto store = TRY(open_store_for_reading(store_dir));
  ffi::AuditSources sources = store::store_audit_sources(*store);
  sources.entry_key = [&](std::string_view doi) -> std::optional<std::string> {
    auto it = key_of.find(std::string(doi));
    if (it == key_of.end()) return std::nullopt;
    return it->second;
  };
  const nlohmann::json doc = ffi::cindral_bib_audit(text, sources);
  out << ffi::dump_json(doc) << '\n';
  TRY(refuse_damaged(*store, store_dir, allow_damage));
  return doc["quarantined"].empty() ? 0 : kExitQuarantined;
}

tessary::base::Status run_picks(const std::string& file, std::ostream& out) {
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
