// The library of the workstation model: the works of the store's bibliography as cards, the
// detail of one work with what is linked to it, and formatted references for Ctrl+C.
#include <cstdio>

#include "tessary-desktop/model.h"
#include "tessary-store/bib_records.h"
#include "tessary-store/reference.h"
#include "tessary-store/store_browse.h"
#include "tessary-store/stored_items.h"

namespace tessary::desktop {
namespace {

// A notice without a date gives its kind alone: kind "Retraction" with the date 2002-10-31 becomes
// "Retraction (2002-10-31)", without it just "Retraction".
std::string notice_summary(const store::Retraction& r) {
  return r.kind + (r.date ? " (" + *r.date + ")" : std::string());
}

// The texts come from the hit that search makes of the work, and a missing year becomes an empty
// string. Tags are left unset here; fill_library() adds them.
WorkCard card_of(const store::Work& w) {
  const search::WorkHit h = search::work_hit(w);
  return WorkCard{h.id,    h.key,   h.authors, h.year ? std::to_string(*h.year) : std::string(),
                  h.title, h.venue, h.notice,  h.retracted,
                  h.link};
}

// Cuts to whole seconds and lets the minutes run past 59: 75.9 gives "1:15" and 3725 gives
// "62:05". Zero, negative and NaN times give "0:00".
std::string clock(double t) {
  const long long s = t > 0 ? static_cast<long long>(t) : 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld", s / 60, s % 60);
  return buf;
}

// A missing key and a value that is not a string both give an empty string, so callers need no
// type check and cannot run into a conversion exception.
std::string text_of(const nlohmann::json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void Model::fill_library() {
  // The id is copied before the list is cleared, because the index may mean another work once
  // works have been added or removed.
  const std::string selected =
      selected_work < works.size() ? works[selected_work].id : std::string();
  works.clear();
  for (store::NodeId id : store::nodes_in_order(*store_, "work")) {
    // A node whose record cannot be had is passed over, so positions in works need not match
    // positions among the nodes.
    if (std::optional<store::Work> w = store_->work_record(id)) {
      works.push_back(card_of(*w));
      works.back().tags = tags_shown(w->id);
    }
  }
  library_note.clear();
  // The first work is selected when the earlier one is gone. An empty list also leaves 0 here, so
  // readers of selected_work must check it against works.size().
  selected_work = 0;
  for (std::size_t i = 0; i < works.size(); ++i) {
    if (works[i].id == selected) selected_work = i;
  }
  // Only ever lowers the scroll: at 12 with the selection back at 0 it becomes 0, so the selected
  // card does not lie above the first one shown.
  work_scroll = std::min(work_scroll, selected_work);
  if (work_detail) load_work_detail();
}

void Model::load_library() {
  if (store_ == nullptr) {
    // The works are in the graph: the follower reads it, and use_store() fills the list.
    works.clear();
    // The note stays until fill_library() clears it. Until then the list is empty and no selection
    // passes the index checks.
    library_note = "Reading the library of this store\u2026";
    if (follower_ != nullptr) follower_->refresh_graph();
    return;
  }
  fill_library();
}

// Builds the detail aside and moves it in whole at the end; each early return leaves work_detail
// as it was.
void Model::load_work_detail() {
  if (store_ == nullptr || selected_work >= works.size()) return;
  const std::optional<store::Work> w = store_->work(works[selected_work].id);
  if (!w) return;
  WorkDetail d;
  d.heading = works[selected_work].key;
  if (w->entry_type) d.heading += " \u00b7 " + *w->entry_type;
  if (w->year) d.heading += " \u00b7 " + std::to_string(*w->year);
  d.title = w->title;
  d.authors = search::work_hit(*w).authors;
  d.venue = store::work_venue(*w);
  if (w->retraction) {
    const store::Retraction& r = *w->retraction;
    d.retracted = store::notice_retracts(r);
    d.notice = "Retraction notice: " + notice_summary(r) + " \u00b7 " + r.source;
    if (r.notice_doi) d.notice += " \u00b7 notice DOI " + *r.notice_doi;
    for (const std::string& reason : r.reasons) d.notice += " \u00b7 " + reason;
  }
  d.reference = store::format_reference(*w, store::kStyles.front());
  d.tags = tags_shown(w->id);
  d.notes = notes_shown(w->id);
  for (const store::WorkField& f : w->fields) d.fields.emplace_back(f.name, f.text);
  // The DOI stands in only for a work without fields, so it cannot appear twice beside a "doi"
  // field.
  if (w->fields.empty() && w->doi) d.fields.emplace_back("doi", *w->doi);
  // What is linked to the work, as `tessary show` lists it.
  for (const nlohmann::json& item : store::describe_key(*store_, w->id)) {
    if (text_of(item, "item") != "work") continue;
    for (const nlohmann::json& m : item.value("media", nlohmann::json::array())) {
      std::string line = text_of(m, "id");
      if (const std::string title = text_of(m, "title"); !title.empty()) line += " \u00b7 " + title;
      if (const std::string url = text_of(m, "url"); !url.empty()) line += " \u00b7 " + url;
      d.media.push_back(std::move(line));
    }
    for (const nlohmann::json& i : item.value("ideas", nlohmann::json::array())) {
      // An idea without a start time counts as starting at 0 and is shown at "0:00".
      const double t = i.value("t_start", 0.0);
      d.ideas.push_back(clock(t) + " \u00b7 " + text_of(i, "statement"));
    }
  }
  work_detail = std::move(d);
}

void Model::open_work_of_hit(const Hit& hit) {
  // The work's detail is the library's: the list opens on the work, its panel open.
  detail_open = false;
  detail.reset();
  if (store_ == nullptr) return;
  library_open = true;
  library_message.clear();
  // The list is filled before the search, since the hit's work may be newer than the cards. If no
  // card matches, the library stays open on the selection kept by fill_library().
  fill_library();
  for (std::size_t i = 0; i < works.size(); ++i) {
    if (works[i].id != hit.work_id) continue;
    selected_work = i;
    // Integer division rounds down to the start of a page: with 6 cards to a page, work 8 would
    // give 6.
    work_scroll = i / kCardsPerPage * kCardsPerPage;
    work_detail_scroll = 0;
    load_work_detail();
    return;
  }
}

std::string Model::reference_to_copy() {
  const store::ReferenceStyle& style = store::kStyles.front();
  if (library_open) {
    if (store_ == nullptr || selected_work >= works.size()) return {};
    return store::reference_of_key(*store_, works[selected_work].id, style).value_or("");
  }
  if (!selected_hit || *selected_hit >= hits.size()) return {};
  const Hit& hit = hits[*selected_hit];
  // Without the graph (still being read) the hit's citation is all there is to copy.
  const std::string& key = hit.work_id.empty() ? hit.idea_id : hit.work_id;
  // A hit without either id, or a key that yields no reference, falls through to the citation.
  if (store_ != nullptr && !key.empty()) {
    if (std::optional<std::string> ref = store::reference_of_key(*store_, key, style)) {
      return *ref;
    }
  }
  return hit.citation;
}

}  // namespace tessary::desktop
