/*
 * Checks texts for valid UTF-8 and repairs them, for single strings and for the two record types.
 * Both record operations apply the string helpers field by field. The check and the repair of a
 * type must list the same fields, or a cleaned record could still fail its check.
 */
#include "tessary-store/valid_text.h"

#include "tessary-core/unicode.h"

namespace tessary::store {
namespace {

// An absent value counts as valid, and clean() likewise leaves it absent.
bool valid(const std::optional<std::string>& s) {
  return !s || core::is_valid_utf8(*s);
}

// Valid text is left byte for byte as it is; only invalid text goes through decoding and
// re-encoding.
void clean(std::string& s) {
  if (!core::is_valid_utf8(s)) s = core::encode_utf8(core::decode_utf8(s));
}
void clean(std::optional<std::string>& s) {
  if (s) clean(*s);
}

}  // namespace

// The core:: qualifier is essential, since an unqualified call would pick this function again and
// recurse without end.
bool is_valid_utf8(std::string_view text) {
  return core::is_valid_utf8(text);
}

bool is_valid_utf8(const IdeaWrite& w) {
  for (const std::string& e : w.entities) {
    if (!core::is_valid_utf8(e)) return false;
  }
  return core::is_valid_utf8(w.statement) && core::is_valid_utf8(w.kind) &&
         core::is_valid_utf8(w.quote) && core::is_valid_utf8(w.channel) &&
         core::is_valid_utf8(w.source) && valid(w.speaker) && valid(w.visual) &&
         valid(w.entity_context) && valid(w.entity_type);
}

bool is_valid_utf8(const core::MediaRecord& r) {
  return core::is_valid_utf8(r.id) && core::is_valid_utf8(r.platform) &&
         core::is_valid_utf8(r.url) && valid(r.title) && valid(r.uploader) &&
         valid(r.upload_date) && valid(r.native_language) && valid(r.license);
}

std::string clean_utf8(std::string_view text) {
  std::string s(text);
  clean(s);
  return s;
}

// Works on a full copy, so fields not listed here pass through unchanged. Entities keep their
// number and order, even if two become equal after replacement.
IdeaWrite clean_utf8(const IdeaWrite& write) {
  IdeaWrite w = write;
  for (std::string& e : w.entities) clean(e);
  clean(w.statement);
  clean(w.kind);
  clean(w.quote);
  clean(w.channel);
  clean(w.source);
  clean(w.speaker);
  clean(w.visual);
  clean(w.entity_context);
  clean(w.entity_type);
  return w;
}

core::MediaRecord clean_utf8(const core::MediaRecord& record) {
  core::MediaRecord r = record;
  clean(r.id);
  clean(r.platform);
  clean(r.url);
  clean(r.title);
  clean(r.uploader);
  clean(r.upload_date);
  clean(r.native_language);
  clean(r.license);
  return r;
}

}  // namespace tessary::store
