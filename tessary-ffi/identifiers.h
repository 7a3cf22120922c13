#pragma once
// Small extractors that turn forum and bibliography text into identifiers: decoding the few
// HTML entities that forum exports use, finding DOIs, finding the 11-character ids of videos
// on the video service, and checking a DOI against the built-in retraction list.
// All are pure functions of their input; none fails (odd input yields empty results).

#include <string>
#include <string_view>
#include <vector>

namespace tessary::ffi {

// Applies eight fixed replacements one after the other, each over the whole result of the
// previous one: "&#x2F;", "&#x27;", "&amp;", "&quot;", "&lt;", "&gt;", "&#x3A;", "&#x3D;".
// Because "&amp;" runs before the later four, "&amp;lt;" decodes to "<", while "&amp;#x2F;"
// decodes only to "&#x2F;". No other entity is decoded.
std::string html_unescape(std::string_view text);

// The DOIs of the unescaped text in order of first appearance, byte-exact duplicates dropped
// (letter case is kept, so DOIs differing only in case are both listed). Tokens are cut at
// Unicode white space and at " ' ( ) , ; < > [ ] { }; resolver link prefixes, then "doi:"
// prefixes, then trailing full stops are removed. A DOI is "10." + a registrant of at least
// four ASCII digits or full stops + "/" + a non-empty suffix.
std::vector<std::string> extract_dois(std::string_view text);

// The video ids that follow the watch, live, shorts and short-link markers of the unescaped
// text: first every id after a watch marker in text order, then live, shorts and short
// links; each id once. An id is exactly 11 of [A-Za-z0-9_-]; a longer run gives its first
// 11, a shorter one nothing.
std::vector<std::string> extract_youtube_ids(std::string_view text);

// True when the DOI, with ASCII letters lower-cased, is one of the built-in retracted DOIs.
bool known_retracted_doi(std::string_view doi);

}  // namespace tessary::ffi
