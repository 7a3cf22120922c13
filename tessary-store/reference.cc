/*
 * Turns a stored work, media item or idea into one line of citation text. The data is first
 * reduced to a map of named strings, by work_pieces for a work and by media_pieces for an item
 * without one, and render_reference then fills the style's template from that map. Names are
 * already joined in the style's form when the pieces are built, so the pieces and the template
 * have to come from the same style. reference_of_key adds the time or page of an idea and replaces
 * the link between these two steps.
 */
#include "tessary-store/reference.h"

#include <cstdio>

#include "tessary-core/ascii_text.h"
#include "tessary-core/unicode.h"
#include "tessary-store/stored_items.h"

namespace tessary::store {

// Separators stand inside the groups, so a missing piece takes its punctuation with it. The full
// stop after the DOI group of "ieee" is outside every group and is written even when all pieces
// are empty.
const std::vector<ReferenceStyle> kStyles = {
    {"apa", "author-date (APA-like): Oduya, T., & Berg, P. (2017). Title. Journal, 4(2), 1-9.",
     NameForm::FamilyInitials, ", & ", ", & ", 20,
     "{%authors% }{(%year%). }{%title%{ [%medium%]}. }"
     "{%container%{, %volume%}{(%issue%)}{, %pages%}. }{At %time%. }{Page %page%. }{%link%}"},
    {"ieee", "numeric (IEEE-like): T. Oduya and P. Berg, \u201cTitle,\u201d Journal, vol. 4, 2017.",
     NameForm::InitialsFamily, " and ", ", and ", 6,
     "{%authors%, }{\u201c%title%,\u201d }{[%medium%] }{%container%, }{vol. %volume%, }"
     "{no. %issue%, }{pp. %pages%, }{%year%}{, at %time%}{, p. %page%}{, doi: %doi%}.{ %link%}"},
};

// Only the name asked for is lowered, so a row of kStyles must have a lower-case name to be found.
// The pointer goes into kStyles and stays valid as long as that vector does.
const ReferenceStyle* find_style(std::string_view name) {
  const std::string lowered = core::ascii_lower(name);
  for (const ReferenceStyle& s : kStyles) {
    if (s.name == lowered) return &s;
  }
  return nullptr;
}

namespace {

// Renders tmpl[pos..) up to the closing brace of the group (or the end); `filled` is set
// when any piece inside was not empty.
std::string render_group(std::string_view tmpl, size_t& pos, const ReferencePieces& pieces,
                         bool& filled) {
  // pos is shared through the recursion: a call for a group starts behind its opening brace and
  // leaves pos behind the closing one, where the caller reads on.
  std::string out;
  while (pos < tmpl.size()) {
    const char c = tmpl[pos];
    if (c == '}') {
      ++pos;
      break;
    }
    if (c == '{') {
      ++pos;
      bool inner = false;
      std::string group = render_group(tmpl, pos, pieces, inner);
      // A filled inner group also fills the one around it, while an empty one is dropped with its
      // fixed text. With title "A" and no medium, "{%title%{ [%medium%]}. }" drops " []" and gives
      // "A. ".
      if (inner) {
        out += group;
        filled = true;
      }
      continue;
    }
    if (c == '%') {
      const size_t end = tmpl.find('%', pos + 1);
      if (end == std::string_view::npos) break;
      // A name that is not in the map counts as an empty piece: it writes nothing and does not
      // fill the group.
      auto it = pieces.find(std::string(tmpl.substr(pos + 1, end - pos - 1)));
      if (it != pieces.end() && !it->second.empty()) {
        out += it->second;
        filled = true;
      }
      pos = end + 1;
      continue;
    }
    out += c;
    ++pos;
  }
  return out;
}

// "T." of "Tam", "J.-P." of "Jean-Paul"; a given name already in initials stays as it is.
std::string initials(std::string_view given) {
  std::string out;
  for (std::string_view word : core::split_white_space(given)) {
    if (!out.empty()) out += ' ';
    bool start = true;
    // Only the first character of a word and the one after a hyphen are kept. "J.-P." therefore
    // comes out unchanged: J gives "J.", its full stop is skipped, the hyphen is copied and P
    // gives "P.".
    for (size_t i = 0; i < word.size();) {
      const char32_t c = core::decode_utf8(word.substr(i, 4)).front();
      // The byte length follows from the code point, so that a letter outside ASCII is copied
      // whole: "É" is U+00C9, below 0x800, and takes 2 bytes.
      const size_t len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      if (word[i] == '-') {
        out += "-";
        start = true;
      } else if (start) {
        out += std::string(word.substr(i, len)) + ".";
        start = false;
      }
      i += len;
    }
  }
  return out;
}

// A literal name is used as it stands, in both forms. Otherwise family "Berg", given "Per Olof"
// and suffix "Jr." give "Berg, P. O., Jr." or "P. O. Berg Jr."; a missing part leaves out its
// separator too.
std::string one_name(const PersonName& n, NameForm form) {
  if (!n.literal.empty()) return n.literal;
  const std::string given = initials(n.given);
  std::string out;
  if (form == NameForm::FamilyInitials) {
    out = n.family;
    if (!given.empty()) out += (out.empty() ? "" : ", ") + given;
    if (!n.suffix.empty()) out += ", " + n.suffix;
  } else {
    out = given;
    if (!n.family.empty()) out += (out.empty() ? "" : " ") + n.family;
    if (!n.suffix.empty()) out += " " + n.suffix;
  }
  return out;
}

// Names of a work read from elsewhere, "Family, Given" or "Given Family" as stored.
std::vector<PersonName> parts_of(const std::vector<std::string>& names) {
  std::vector<PersonName> out;
  for (const std::string& name : names) {
    PersonName n;
    // A comma decides before any space does. Without one the last space splits the name, so "Jean
    // Paul Berg" has the given name "Jean Paul"; a single word is a family name.
    if (const size_t comma = name.find(','); comma != std::string::npos) {
      n.family = std::string(core::trim_white_space(std::string_view(name).substr(0, comma)));
      n.given = std::string(core::trim_white_space(std::string_view(name).substr(comma + 1)));
    } else if (const size_t space = name.rfind(' '); space != std::string::npos) {
      n.given = name.substr(0, space);
      n.family = name.substr(space + 1);
    } else {
      n.family = name;
    }
    out.push_back(std::move(n));
  }
  return out;
}

// Fractions are cut off, and a negative time or NaN counts as 0. 75.9 gives "1:15" and 3725 gives
// "1:02:05"; the hours appear from 3600 seconds on.
std::string clock_text(double t) {
  const long long s = t > 0 ? static_cast<long long>(t) : 0;
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  }
  return buf;
}

std::string text_prop(const ostrune::Props& props, std::string_view key) {
  const std::string* s = prop_text(props, key);
  return s ? *s : std::string();
}

// The pieces of a media item that presents no work: its speaker or uploader as author, the
// year of its date, its title and platform.
ReferencePieces media_pieces(const ostrune::Props& media, const ReferenceStyle& style) {
  ReferencePieces p;
  const std::string uploader = text_prop(media, "uploader");
  if (!uploader.empty()) p["authors"] = format_names(parts_of({uploader}), style);
  const std::string date = text_prop(media, "upload_date");
  // The first four characters are taken without checking that they are digits; a shorter date
  // leaves the year out.
  if (date.size() >= 4) p["year"] = date.substr(0, 4);
  p["title"] = text_prop(media, "title");
  const std::string kind = text_prop(media, "kind");
  const core::MediaKind k = core::media_kind_from_str_or_av(kind);
  // A document gets no label, and any kind other than the three tested here is written as "Video".
  p["medium"] = k == core::MediaKind::Document ? ""
                : k == core::MediaKind::Audio  ? "Audio"
                : k == core::MediaKind::Image  ? "Image"
                                               : "Video";
  p["container"] = text_prop(media, "platform");
  p["link"] = text_prop(media, "url");
  return p;
}

}  // namespace

std::string render_reference(std::string_view tmpl, const ReferencePieces& pieces) {
  size_t pos = 0;
  // Nothing reads this flag at the top level, since text outside a group is written in any case.
  bool filled = false;
  std::string out;
  while (pos < tmpl.size()) out += render_group(tmpl, pos, pieces, filled);
  // Groups end in their own separator, so an entry whose last groups are empty would otherwise end
  // in a space.
  return std::string(core::trim_white_space(out));
}

std::string format_names(const std::vector<PersonName>& names, const ReferenceStyle& style) {
  if (names.empty()) return {};
  // Tested before the joins, so a shortened list has no last_join. With the limit of 6 in "ieee",
  // seven names become six and "et al.", while six are written in full.
  if (names.size() > style.et_al_after) {
    std::string out;
    for (size_t i = 0; i < style.et_al_after; ++i) {
      out += (i ? ", " : "") + one_name(names[i], style.names);
    }
    return out + " et al.";
  }
  if (names.size() == 1) return one_name(names[0], style.names);
  if (names.size() == 2) {
    return one_name(names[0], style.names) + std::string(style.two_join) +
           one_name(names[1], style.names);
  }
  std::string out;
  // Stops before the last name, which last_join introduces: three names in "apa" give "A, B, & C".
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    out += (i ? ", " : "") + one_name(names[i], style.names);
  }
  return out + std::string(style.last_join) + one_name(names.back(), style.names);
}

ReferencePieces work_pieces(const Work& work, const ReferenceStyle& style) {
  ReferencePieces p;
  std::vector<PersonName> names = work.authors;
  // The plain author names are used only for a work without any fields. A work that has fields but
  // no authors goes straight on to its editors.
  if (names.empty() && work.fields.empty()) names = parts_of(work.author_names);
  if (names.empty()) names = work.editors;
  p["authors"] = format_names(names, style);
  if (work.year) p["year"] = std::to_string(*work.year);
  p["title"] = work.title;
  std::string container = work_venue(work);
  // A work whose venue is its own title would otherwise show that title twice.
  if (container == work.title) container.clear();
  p["container"] = container;
  p["volume"] = work_text(work, "volume");
  p["issue"] = work_text(work, "number");
  p["pages"] = work_text(work, "pages");
  // With a DOI the stored url is not used at all. A style that prints %doi% loses the link again
  // below, so the address does not repeat the DOI.
  if (work.doi) {
    p["doi"] = *work.doi;
    p["link"] = "https://doi.org/" + *work.doi;
  } else {
    p["link"] = work_text(work, "url");
  }
  // The numeric style names the DOI in its text; its link is the address without a DOI.
  if (style.tmpl.find("%doi%") != std::string_view::npos && work.doi) p["link"].clear();
  return p;
}

std::string format_reference(const Work& work, const ReferenceStyle& style) {
  return render_reference(style.tmpl, work_pieces(work, style));
}

std::optional<std::string> reference_of_key(const TessaryStore& store, std::string_view key,
                                            const ReferenceStyle& style) {
  // Works are tried first, so a key that also names an idea or a media item gives the work's
  // reference. If the id found has no record, the search goes on below.
  if (std::optional<std::string> id = store.find_work(key)) {
    if (std::optional<Work> work = store.work(*id)) return format_reference(*work, style);
  }
  std::string media_key;
  std::optional<double> t;
  if (std::optional<NodeId> idea = store.lookup(KeySpace::Idea, key)) {
    std::optional<ostrune::Node> node = store.db().get_node(*idea);
    if (!node) return std::nullopt;
    media_key = text_prop(node->props, "media_id");
    // An idea without a start counts as starting at 0, so t is set for every idea and stays empty
    // for a media item.
    t = prop_number(node->props, "t_start").value_or(0.0);
  } else if (store.lookup(KeySpace::Media, key)) {
    media_key = std::string(key);
  } else {
    return std::nullopt;
  }
  const std::optional<NodeId> media_node = store.lookup(KeySpace::Media, media_key);
  std::optional<ostrune::Node> media = media_node ? store.db().get_node(*media_node) : std::nullopt;
  if (!media) return std::nullopt;
  ReferencePieces p;
  const std::string work_id = text_prop(media->props, "work_id");
  // An item that names a work the store does not hold falls back to its own title, uploader and
  // date.
  std::optional<Work> work = work_id.empty() ? std::nullopt : store.work(work_id);
  p = work ? work_pieces(*work, style) : media_pieces(media->props, style);
  // For a document the start is a page number, raised to at least 1, so 0.0 gives page 1 and 12.0
  // page 12. The link set here replaces the work's, also where work_pieces had emptied it for a
  // style with %doi%.
  if (t) {
    const bool paged = store.media_kind(media_key) == core::MediaKind::Document;
    if (paged) {
      p["page"] = std::to_string(static_cast<long long>(std::max(*t, 1.0)));
    } else {
      p["time"] = clock_text(*t);
    }
    // The link opens the idea's own moment or page.
    p["link"] = store.citation(media_key, *t);
  }
  return render_reference(style.tmpl, p);
}

}  // namespace tessary::store
