/*
 * Converts between JSON values and the records of the research operations, and between JSON text
 * and JSON values. The member readers look up one key in an object and give its value or an error
 * naming that key; the record readers chain them with TRY, so the first failure ends the read and
 * no half-filled record gets out. For lists, array_of runs a record reader over the elements and
 * puts the element's kind and index before its error. Comments and ideas are written back under
 * the key names they are read by, so a renamed key must change on both sides.
 */
#include "tessary-ffi/json_codec.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "tessary-core/json_fields.h"

namespace tessary::ffi {

namespace {

using nlohmann::json;
using tessary::base::Error;
using tessary::base::fail;
using tessary::base::Result;

std::string in_quotes(std::string_view key) {
  return "\"" + std::string(key) + "\"";
}

std::string type_name(const json& v) {
  return v.type_name();
}

// A problem of the shared reader in this codec's words: "\"text\" must be a string, not number".
Error codec_error(const core::FieldProblem& p) {
  // A missing member has no value whose type could be named, so this kind is answered before found
  // is dereferenced.
  if (p.kind == core::FieldProblem::Kind::Missing) return Error(in_quotes(p.key) + " is missing");
  return Error(in_quotes(p.key) + " must be " + std::string(p.expected) + ", not " +
               type_name(*p.found));
}

// The result points at the value instead of copying it, and callers use it after fields is gone,
// so object must outlive it.
Result<const json*> member(const json& object, std::string_view key) {
  core::JsonFields fields(object);
  const json* v = fields.find(key);
  if (!v) return fail(in_quotes(key) + " is missing");
  return v;
}

Result<std::string> string_member(const json& object, std::string_view key) {
  core::JsonFields fields(object);
  std::string out;
  fields.string(key, out, core::Presence::Required);
  if (!fields.ok()) return fail(codec_error(*fields.problem()));
  return out;
}

// Absent and null both read as nullopt.
Result<std::optional<std::string>> optional_string_member(const json& object,
                                                          std::string_view key) {
  core::JsonFields fields(object);
  std::optional<std::string> out;
  fields.string_or_null(key, out);
  if (!fields.ok()) return fail(codec_error(*fields.problem()));
  return out;
}

Result<double> float_value(const json& v, std::string_view key) {
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    // JSON has no literals for these three values, so they travel as strings. The match is exact:
    // "Infinity", "+inf" and "nan" fail, and so does a number in quotes such as "1.5".
    if (s == "NaN") return std::numeric_limits<double>::quiet_NaN();
    if (s == "inf") return std::numeric_limits<double>::infinity();
    if (s == "-inf") return -std::numeric_limits<double>::infinity();
  }
  return fail(in_quotes(key) + " must be a number or \"NaN\", \"inf\", \"-inf\", not " + v.dump());
}

Result<double> double_member(const json& object, std::string_view key) {
  const json* v = TRY(member(object, key));
  return float_value(*v, key);
}

// Narrowed to single precision: values beyond its range become infinities.
Result<float> float_member(const json& object, std::string_view key) {
  return static_cast<float>(TRY(double_member(object, key)));
}

Result<std::optional<float>> optional_float_member(const json& object, std::string_view key) {
  // Looks the key up directly instead of through member, because absence is no error here. A value
  // that is present and not null must still pass float_value, so true is refused rather than read
  // as absent.
  const json* v = core::JsonFields(object).find(key);
  if (v == nullptr || v->is_null()) return std::optional<float>();
  return std::optional<float>(static_cast<float>(TRY(float_value(*v, key))));
}

Result<uint32_t> u32_member(const json& object, std::string_view key) {
  const json* v = TRY(member(object, key));
  // The library's parser stores non-negative integers as unsigned, so parsed text is accepted
  // here: 4294967295 passes, 4294967296 does not.
  if (v->is_number_unsigned() && v->get<uint64_t>() <= UINT32_MAX) {
    return static_cast<uint32_t>(v->get<uint64_t>());
  }
  // Values built in code from a signed integer are stored as signed even when they are not
  // negative, and are accepted here. An unsigned value refused above fails again: it is still over
  // the limit or, from 2^63 on, turns negative in the conversion. A float such as 3.0 does not
  // count as an integer.
  if (v->is_number_integer() && v->get<int64_t>() >= 0 && v->get<int64_t>() <= UINT32_MAX) {
    return static_cast<uint32_t>(v->get<int64_t>());
  }
  return fail(in_quotes(key) + " must be an integer from 0 to 4294967295, not " + v->dump());
}

// Reads every element of an array with `read`, naming the element on failure.
template <typename Read>
auto array_of(const json& v, std::string_view what, Read read)
    -> Result<std::vector<typename std::invoke_result_t<Read, const json&>::value_type>> {
  using T = typename std::invoke_result_t<Read, const json&>::value_type;
  if (!v.is_array())
    return fail("expected an array of " + std::string(what) + "s, not " + type_name(v));
  std::vector<T> out;
  out.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    // Elements that are not objects are turned down before read is called, so the record readers
    // can rely on getting an object.
    const json& element = v[i];
    auto item = element.is_object()
                    ? read(element)
                    : Result<T>(fail("must be an object, not " + type_name(element)));
    // One bad element drops the whole list. The index counts from zero, so a problem in the third
    // comment is reported under "comment 2".
    if (!item) {
      return fail(std::move(item.error()).context(std::string(what) + " " + std::to_string(i)));
    }
    out.push_back(std::move(*item));
  }
  return out;
}

Result<DiscourseCommentInput> comment_from_json(const json& o) {
  DiscourseCommentInput c;
  // The order of these reads decides which problem is reported when a comment has several.
  c.item_id = TRY(string_member(o, "item_id"));
  c.author = TRY(string_member(o, "author"));
  c.date = TRY(string_member(o, "date"));
  c.story_title = TRY(string_member(o, "story_title"));
  c.text = TRY(string_member(o, "text"));
  c.doi = TRY(optional_string_member(o, "doi"));
  c.topic = TRY(optional_string_member(o, "topic"));
  return c;
}

Result<core::IdeaDoc> idea_doc_from_json(const json& o) {
  core::IdeaDoc d;
  d.id = TRY(string_member(o, "id"));
  d.media_id = TRY(string_member(o, "media_id"));
  d.statement = TRY(string_member(o, "statement"));
  d.quote = TRY(string_member(o, "quote"));
  d.speaker = TRY(string_member(o, "speaker"));
  d.t_start = TRY(double_member(o, "t_start"));
  return d;
}

// Writing null keeps the key present in each written comment, and optional_string_member reads it
// back as nullopt. An empty string stays an empty string, distinct from an absent one.
json optional_json(const std::optional<std::string>& s) {
  return s ? json(*s) : json(nullptr);
}

}  // namespace

std::string json_error_text(const json::exception& e) {
  std::string text = e.what();
  // "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ...":
  // the bracketed name is the library's, the rest says what is wrong.
  if (text.starts_with("[json.exception.")) {
    // Skips the closing bracket and the space after it; a text without that pair is kept whole.
    if (size_t end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  constexpr std::string_view kOverflow = "number overflow parsing '";
  // For input 1e999 the library's text is "number overflow parsing '1e999'". Cutting the prefix
  // and the closing quote leaves 1e999, giving "the number 1e999 is too large".
  if (text.starts_with(kOverflow) && text.ends_with("'")) {
    text = "the number " + text.substr(kOverflow.size(), text.size() - kOverflow.size() - 1) +
           " is too large";
  }
  return text;
}

Result<json> parse_json(std::string_view text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    // parse_error derives from json::exception, so it has to be caught first; the general handler
    // below has no byte position to report.
    return fail("invalid JSON at byte " + std::to_string(e.byte) + ": " + json_error_text(e));
  } catch (const json::exception& e) {
    // Reached by text that is well formed but cannot be held, such as a number beyond the range of
    // double.
    return fail("invalid JSON: " + json_error_text(e));
  }
}

std::string dump_json(const json& value) {
  // Every string we hold is valid UTF-8; replacing keeps a stray byte from ever throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<std::vector<DiscourseCommentInput>> comments_from_json(const json& v) {
  return array_of(v, "comment", comment_from_json);
}

json comments_to_json(const std::vector<DiscourseCommentInput>& comments) {
  json out = json::array();
  for (const DiscourseCommentInput& c : comments) {
    // The library makes an object of a braced list only when each entry is a pair that starts with
    // a string. One entry of another shape would silently turn the whole record into an array.
    out.push_back({{"item_id", c.item_id},
                   {"author", c.author},
                   {"date", c.date},
                   {"story_title", c.story_title},
                   {"text", c.text},
                   {"doi", optional_json(c.doi)},
                   {"topic", optional_json(c.topic)}});
  }
  return out;
}

Result<std::vector<core::IdeaDoc>> idea_docs_from_json(const json& v) {
  return array_of(v, "idea", idea_doc_from_json);
}

json idea_docs_to_json(const std::vector<core::IdeaDoc>& docs) {
  json out = json::array();
  for (const core::IdeaDoc& d : docs) {
    out.push_back({{"id", d.id},
                   {"media_id", d.media_id},
                   {"statement", d.statement},
                   {"quote", d.quote},
                   {"speaker", d.speaker},
                   {"t_start", d.t_start}});
  }
  return out;
}

Result<core::Locator> locator_from_json(const json& v) {
  // Array elements get this check in array_of; a locator comes straight from the caller, so it is
  // made here.
  if (!v.is_object()) return fail("must be an object, not " + type_name(v));
  const std::string kind = TRY(string_member(v, "kind"));
  if (kind == "time") return core::Locator(core::Locator::Time{TRY(double_member(v, "t"))});
  if (kind == "time_range") {
    core::Locator::TimeRange r;
    r.start = TRY(double_member(v, "start"));
    r.end = TRY(double_member(v, "end"));
    return core::Locator(r);
  }
  if (kind == "page") return core::Locator(core::Locator::Page{TRY(u32_member(v, "page"))});
  // Both kinds share the rectangle and differ only in the page number.
  if (kind == "page_region" || kind == "region") {
    const float x = TRY(float_member(v, "x"));
    const float y = TRY(float_member(v, "y"));
    const float w = TRY(float_member(v, "w"));
    const float h = TRY(float_member(v, "h"));
    // Returns before "page" is looked at, so a region that carries one is accepted and the member
    // ignored, while a page_region without it fails.
    if (kind == "region") return core::Locator(core::Locator::Region{x, y, w, h});
    return core::Locator(core::Locator::PageRegion{x, y, w, h, TRY(u32_member(v, "page"))});
  }
  if (kind == "audio_span") {
    core::Locator::AudioSpan a;
    // The two frequency bounds are independent: either may be absent while the other is set. The
    // times are required.
    a.hz_lo = TRY(optional_float_member(v, "hz_lo"));
    a.hz_hi = TRY(optional_float_member(v, "hz_hi"));
    a.start = TRY(double_member(v, "start"));
    a.end = TRY(double_member(v, "end"));
    return core::Locator(a);
  }
  if (kind == "pose") {
    core::Locator::Pose p;
    p.focus = TRY(optional_string_member(v, "focus"));
    p.azimuth = TRY(float_member(v, "azimuth"));
    p.elevation = TRY(float_member(v, "elevation"));
    p.zoom = TRY(float_member(v, "zoom"));
    return core::Locator(std::move(p));
  }
  // Kinds are compared exactly, so "Time" ends here too, and the error repeats the text that was
  // given.
  return fail("unknown \"kind\" " + in_quotes(kind));
}

json plate_spec_to_json(const PlateSpec& plate_spec) {
  json layers = json::array();
  for (const PlateLayerPose& l : plate_spec.layers) {
    layers.push_back({{"id", l.id},
                      {"role", l.role},
                      {"title", l.title},
                      {"translate_y", l.translate_y},
                      {"depth_z", l.depth_z},
                      {"stack_z", l.stack_z},
                      {"t_sec", l.t_sec},
                      {"scale_permille", l.scale_permille},
                      {"opacity_permille", l.opacity_permille},
                      {"reduced_motion_step", l.reduced_motion_step}});
  }
  // The layers keep the order they have in the plate, since a JSON array, unlike an object, is not
  // sorted.
  return {{"schema", plate_spec.schema},         {"plate_id", plate_spec.plate_id},
          {"title", plate_spec.title},           {"subtitle", plate_spec.subtitle},
          {"talk_path", plate_spec.talk_path},   {"equation", plate_spec.equation},
          {"talk_t_sec", plate_spec.talk_t_sec}, {"scroll_permille", plate_spec.scroll_permille},
          {"layers", std::move(layers)}};
}

}  // namespace tessary::ffi
