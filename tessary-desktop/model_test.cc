/*
 * Drives the workstation's model without a window. The tests fill a store, build a model from it,
 * set public fields such as query, selected_hit or tab as user input would, call the method that
 * responds and compare the texts and counts it leaves behind. Small cases use stores in memory;
 * durable ones are written in an inner scope or a helper, so that the writer is closed before the
 * model reads the directory. Models made by from_store() have the graph at once, while those from
 * build_model() may start with the kept search file alone and get the graph later.
 */
#include "tessary-desktop/model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include <mutex>

#include "tessary-base/warning.h"
#include "tessary-desktop/model_loader.h"
#include "tessary-desktop/scene.h"
#include "tessary-desktop/self_test.h"
#include "tessary-desktop/startup.h"
#include "tessary-desktop/wake_counter.h"
#include "tessary-embed/model_testing.h"
#include "tessary-search/meaning_search.h"
#include "tessary-store/store_testing.h"

namespace tessary::desktop {
namespace {

// A fresh in-memory store with `n` ideas in one talk, each stating `word`.
std::unique_ptr<store::TessaryStore> store_with(int n, std::string_view word,
                                                bool with_speaker = true) {
  auto s = store::TessaryStore::memory(kStoreDim);
  core::MediaRecord media;
  media.id = "yt:abcdefghijk";
  media.platform = "yt";
  media.url = "https://tessary.app/watch?v=yt:abcdefghijk";
  s->add_media(media).value();
  // Idea i carries its number in statement, quote and speaker and starts at 10 * i seconds, so
  // idea 2 of "zebra" is "zebra claim number 2" at 0:20. Tests use the number to pick out one idea
  // and the times to order them.
  for (int i = 0; i < n; ++i) {
    store::IdeaWrite w;
    w.statement = std::string(word) + " claim number " + std::to_string(i);
    w.quote = "quote " + std::to_string(i);
    if (with_speaker) w.speaker = "Speaker " + std::to_string(i);
    w.t_start = 10.0 * i;
    s->add_idea(media.id, w).value();
  }
  return s;
}

TEST(Model, BundledSeed) {
  // Checks the state before any input: an empty query, no hits and the opening status, with the
  // built-in picks and audit already in place.
  Model m = Model::bundled();
  EXPECT_EQ(m.banner, "Zero-config offline store + FFI v0.72.0 \u00b7 Tab: switch view");
  EXPECT_EQ(m.search().idea_count(), 6u);
  EXPECT_EQ(m.store().stats().media, 6u);
  EXPECT_EQ(m.query, "");
  EXPECT_TRUE(m.hits.empty());
  EXPECT_EQ(m.status, kInitialStatus);
  EXPECT_EQ(m.plate_id, "rram-40nm-landauer");
  EXPECT_EQ(m.probe_bib, kProbeBib);
  EXPECT_EQ(m.picks["picks_count"], 4);
  EXPECT_EQ(m.audit["quarantined_retracted_count"], 1);
  EXPECT_EQ(m.selected_pick, 0u);
  EXPECT_EQ(m.plate_t, 500u);
  EXPECT_FALSE(m.why_open);
  EXPECT_TRUE(m.neutral_thumbs);
  EXPECT_EQ(m.tab, 0);
  // Seed media records point at the workstation's own watch page with the whole media id.
  for (const store::IdeaRow& idea : m.store().all_ideas()) {
    const auto fields = m.store().media_fields(idea.media_id);
    EXPECT_EQ(fields.url, "https://tessary.app/watch?v=" + idea.media_id);
    // The platform is the part of the media id before the colon, such as "yt" in "yt:abcdefghijk".
    EXPECT_EQ(fields.platform, idea.media_id.substr(0, idea.media_id.find(':')));
  }
}

TEST(Model, SeedQueryFindsLandauer) {
  Model m = Model::bundled();
  // The blanks and the tab around the word must not keep it from matching.
  m.query = "  Landauer \t";
  m.run_query();
  ASSERT_EQ(m.hits.size(), 1u);
  // A search backwards from position 0 can match only at the start, so this checks the beginning
  // of the statement and leaves the rest open.
  EXPECT_EQ(m.hits[0].statement.rfind("Landauer's principle", 0), 0u) << m.hits[0].statement;
  EXPECT_FALSE(m.hits[0].citation.empty());
  EXPECT_EQ(m.status, "1 cited result (BM25 + CJK bigrams)");
  EXPECT_EQ(m.query, "  Landauer \t");  // the query text itself is kept as typed
}

TEST(Model, QueryEdgeCases) {
  Model m = Model::from_store(store_with(9, "zebra"));
  m.query = "   ";
  m.run_query();
  EXPECT_TRUE(m.hits.empty());
  EXPECT_EQ(m.status, kInitialStatus);  // blank: nothing changes

  m.query = "zebra";
  m.run_query();
  ASSERT_EQ(m.hits.size(), 9u);  // every hit is kept, not only a page of them
  EXPECT_EQ(m.status, "9 cited results (BM25 + CJK bigrams)");
  EXPECT_EQ(m.hits[0].speaker.rfind("Speaker ", 0), 0u);

  // A blank query after a search leaves the nine hits in place. The query for "unicorn" further
  // down does run, and so empties the list.
  m.query = " ";
  m.run_query();
  EXPECT_EQ(m.hits.size(), 9u);  // still the last result

  m.query = "unicorn";
  m.run_query();
  EXPECT_TRUE(m.hits.empty());
  EXPECT_EQ(m.status, "No grounded ideas found.");
}

TEST(Model, TheTagFilterTakesTheTaggedIdeas) {
  auto s = store_with(4, "zebra");
  const std::vector<store::IdeaRow> ideas = s->all_ideas();
  // The two ideas get the same tag in different case, and the queries below write it in lower and
  // in upper case; all of them must meet.
  ASSERT_EQ(s->add_tags(ideas[1].id, {"Stripes"}).value(), 1u);
  ASSERT_EQ(s->add_tags(ideas[3].id, {"stripes"}).value(), 1u);
  Model m = Model::from_store(std::move(s));
  // The tag works alone and together with a word, and an unknown tag finds nothing. The last case
  // has no tag and must find all four ideas again, so no filter may linger from the query before.
  const std::pair<const char*, size_t> cases[] = {
      {"tag:stripes", 2}, {"zebra tag:STRIPES", 2}, {"tag:spots", 0}, {"zebra", 4}};
  for (const auto& [query, hits] : cases) {
    m.query = query;
    m.run_query();
    EXPECT_EQ(m.hits.size(), hits) << query;
  }
}

TEST(Model, ManyHitsAndANewQueryStartsAtTheTop) {
  // Enough hits to need a thousands separator in the status line and to fill many pages beyond the
  // first.
  Model m = Model::from_store(store_with(1284, "zebra"));
  m.query = "zebra";
  m.run_query();
  ASSERT_EQ(m.hits.size(), 1284u);
  EXPECT_EQ(m.status, "1,284 cited results (BM25 + CJK bigrams)");
  // Citations are read for the cards shown: the first page now, a later one before its frame.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_FALSE(m.hits[i].citation.empty()) << i;
  EXPECT_TRUE(m.hits[6].citation.empty());
  // Moving the scroll reads nothing by itself. The citations of the page at 600 are there only
  // after prepare_frame(), which has to come before the cards are drawn.
  m.hit_scroll = 600;
  m.selected_hit = 2;
  m.prepare_frame();
  const std::vector<store::IdeaRow> ideas = m.store().all_ideas();
  // Hits come in the order of their rank, which need not be the store's order, so the idea is
  // looked up by its id to learn its start time.
  const auto idea = std::find_if(ideas.begin(), ideas.end(), [&](const store::IdeaRow& row) {
    return row.id == m.hits[600].idea_id;
  });
  ASSERT_NE(idea, ideas.end());
  EXPECT_EQ(m.hits[600].citation, m.store().citation("yt:abcdefghijk", idea->t_start));
  EXPECT_FALSE(m.hits[605].citation.empty());
  // The page holds six cards, 600 to 605, so 606 is the first one whose citation is still unread.
  EXPECT_TRUE(m.hits[606].citation.empty());
  EXPECT_FALSE(m.hits[2].citation.empty());  // the selected hit, wherever it is
  // Scroll, selection and open panel all refer to positions in the old hits. The next query
  // replaces those hits, so it has to reset all three.
  m.hit_scroll = 600;
  m.selected_hit = 601;
  m.detail_open = true;
  m.query = "claim";
  m.run_query();
  EXPECT_EQ(m.hit_scroll, 0u);
  EXPECT_FALSE(m.selected_hit.has_value());
  EXPECT_FALSE(m.detail_open);
}

TEST(Model, DetailOfTheSelectedHit) {
  Model m = Model::bundled();
  m.load_detail();  // nothing selected: nothing to read
  EXPECT_FALSE(m.detail.has_value());
  m.query = "Landauer";
  m.run_query();
  ASSERT_EQ(m.hits.size(), 1u);
  m.selected_hit = 0;
  m.load_detail();
  ASSERT_TRUE(m.detail.has_value());
  const HitDetail& d = *m.detail;
  // The detail must agree with the card it was opened from, so these are compared with the hit and
  // not with fixed texts.
  EXPECT_EQ(d.statement, m.hits[0].statement);
  EXPECT_EQ(d.citation, m.hits[0].citation);
  EXPECT_EQ(d.speaker, m.hits[0].speaker);
  EXPECT_FALSE(d.quote.empty());
  EXPECT_EQ(d.media_title, d.statement);  // the seed's media items are titled by statement
  EXPECT_EQ(d.media_kind, "av");
  EXPECT_EQ(d.media_date, "2026-11-15");
  // Sorted in a copy, because the order of the entities is not part of what is checked.
  std::vector<std::string> entities = d.entities;
  std::sort(entities.begin(), entities.end());
  EXPECT_EQ(entities, (std::vector<std::string>{"science", "verification"}));
  // Each seed idea has a talk of its own: nothing before or after it.
  EXPECT_EQ(d.before + d.after, "");
}

TEST(Model, DetailShowsTheIdeasBeforeAndAfter) {
  Model m = Model::from_store(store_with(3, "okapi"));
  // The quoted phrase singles out one of three ideas, which start at 0, 10 and 20 seconds. The
  // middle one has a neighbour on each side, shown with its own time; the first and the last have
  // one side empty.
  struct Case {
    const char* query;
    const char* before;
    const char* after;
  } cases[] = {
      {"\"number 0\"", "", "0:10 \u00b7 okapi claim number 1"},
      {"\"number 1\"", "0:00 \u00b7 okapi claim number 0", "0:20 \u00b7 okapi claim number 2"},
      {"\"number 2\"", "0:10 \u00b7 okapi claim number 1", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    m.query = c.query;
    m.run_query();
    ASSERT_EQ(m.hits.size(), 1u);
    m.selected_hit = 0;
    m.load_detail();
    ASSERT_TRUE(m.detail);
    EXPECT_EQ(m.detail->before, c.before);
    EXPECT_EQ(m.detail->after, c.after);
  }
}

TEST(Model, IdeaWithoutSpeakerAndLaterIdeas) {
  Model m = Model::from_store(store_with(2, "okapi", /*with_speaker=*/false));
  // Both ideas count as spoken although neither names a speaker, so the count does not rest on
  // that field. The single source is the talk they share.
  EXPECT_EQ(m.banner, "2 grounded ideas (2 spoken / 0 written) \u00b7 1 source \u00b7 0 concepts");
  m.query = "okapi";
  m.run_query();
  ASSERT_EQ(m.hits.size(), 2u);
  EXPECT_EQ(m.hits[0].speaker, "");
  // An idea written after construction is not searchable.
  store::IdeaWrite w;
  // The idea goes into the store only; the model's search was built before it and is not told.
  w.statement = "a late narwhal";
  m.store().add_idea("yt:abcdefghijk", w).value();
  m.query = "narwhal";
  m.run_query();
  EXPECT_TRUE(m.hits.empty());
}

TEST(Model, EmptyDurableStoreKeepsBuiltInDocuments) {
  // The process id keeps test runs at the same time apart. A directory left by an earlier process
  // with the same id is removed before the store is opened.
  const auto dir =
      std::filesystem::temp_directory_path() / ("tessary-model-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    auto opened = store::TessaryStore::open(dir, kStoreDim);
    ASSERT_TRUE(opened) << opened.error().debug_string();
    // The model takes the store over, so the end of this block closes it before the directory is
    // removed.
    Model m = Model::from_store(std::move(*opened));
    const Model seed = Model::bundled();
    EXPECT_EQ(m.banner,
              "A new, empty store \u00b7 fill it with tessary ingest, import-subtitles, import-pdf "
              "or import-bib");
    // An empty store brings no documents of its own, so the picks and the audit must equal those
    // of the bundled model.
    EXPECT_EQ(m.picks, seed.picks);
    EXPECT_EQ(m.audit, seed.audit);
    m.query = "Landauer";
    m.run_query();
    EXPECT_TRUE(m.hits.empty());
  }
  std::filesystem::remove_all(dir);
}

// Damage the store's opening found shows in the banner, after the counts.
TEST(Model, DamageShowsInTheBanner) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("tessary-damage-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    auto opened = store::TessaryStore::open(dir, kStoreDim);
    ASSERT_TRUE(opened) << opened.error().debug_string();
    for (const char* statement : {"an okapi", "a narwhal"}) {
      store::IdeaWrite w;
      w.statement = statement;
      (*opened)->add_idea("m", w).value();
    }
  }
  {
    // The banner is checked on the intact store first, so that the notice found later can only
    // come from the changed byte.
    auto reader = store::TessaryStore::open_read_only(dir, kStoreDim);
    ASSERT_TRUE(reader) << reader.error().debug_string();
    EXPECT_EQ(Model::from_store(std::move(*reader)).banner.find("damaged"), std::string::npos);
  }
  // A byte of the first frame's payload changed: a reader reads nothing past it.
  {
    // Opened for reading as well as writing, because writing alone would empty the file; this way
    // one byte is replaced and the rest of the log stays.
    std::fstream log(dir / "ostrune.wal", std::ios::in | std::ios::out | std::ios::binary);
    log.seekp(17);
    log.put('\x7f');
  }
  // Has to exist before the store is opened again, since the warnings it collects are given during
  // the opening.
  tessary::base::CollectedWarnings warnings;
  auto reader = store::TessaryStore::open_read_only(dir, kStoreDim);
  ASSERT_TRUE(reader) << reader.error().debug_string();
  const Model m = Model::from_store(std::move(*reader));
  EXPECT_NE(m.banner.find(" \u00b7 the store is damaged: `tessary check` tells what"),
            std::string::npos)
      << m.banner;
  EXPECT_FALSE(warnings.lines().empty());
  std::filesystem::remove_all(dir);
}

TEST(Model, VerifyUsesTheStoresRetractionNotices) {
  auto s = store::TessaryStore::memory(kStoreDim);
  store::Work work;
  work.id = "w1";
  work.doi = "10.1126/science.1225829";  // the probe bibliography's clean DOI
  work.title = "A probe paper";
  work.source = "notices.csv";
  // Kind, date and source are given; the notice DOI and the reasons stay empty.
  work.retraction = store::Retraction{"Retraction", "2026-01-02", "notices.csv#1", {}, {}};
  s->insert_work(work).value();
  Model m = Model::from_store(std::move(s));
  // The built-in audit quarantines one entry. The store's notice moves the clean one over to it,
  // which makes two and leaves none clean.
  EXPECT_EQ(m.audit["quarantined_retracted_count"], 2);
  EXPECT_EQ(m.audit["clean_count"], 0);
  EXPECT_EQ(m.audit["quarantined"][0]["notice"]["source"], "notices.csv#1");
  // The same hash shows that the bibliography is unchanged and only the notices it is held against
  // differ.
  EXPECT_EQ(m.audit["bib_sha256"], Model::bundled().audit["bib_sha256"]);
}

// A durable store whose library holds one work with a retraction notice, its kept search
// file current, as `tessary import-bib` and `import-retractions` leave it.
void write_retracted_work(const std::filesystem::path& dir) {
  // The writer lives only as long as this function, so callers can open the directory again, for
  // reading or for writing.
  auto writer = *store::TessaryStore::open(dir, kStoreDim);
  store::Work work;
  // The work gets no cite key, so the library shows its id "w1" as the key.
  work.id = "w1";
  work.doi = "10.5555/schon.2002";
  work.title = "Field-effect superconductivity";
  work.source = "refs.bib";
  work.retraction = store::Retraction{"Retraction", "2002-10-31", "notices.csv#7", {}, {}};
  writer->insert_work(work).value();
  (void)search::IdeaSearch::for_store(*writer);
}

// The second entry has the DOI of the work written by write_retracted_work(), the first a DOI that
// store does not hold, so an audit against the store must put one on each side.
constexpr std::string_view kRefsBib =
    "@article{Other2001, doi={10.5555/other.2001}}\n"
    "@article{Schon2002, doi={10.5555/schon.2002}}\n";

TEST(Model, VerifyWithABibliographyUsesTheStoresNotices) {
  store::testing::TempDir dir;
  write_retracted_work(dir.path());
  // The window's road: the model comes from the kept search file alone, the bibliography is
  // audited at once, and the graph with its notices arrives later from the follower.
  const std::string bib = (dir / "refs.bib").string();
  { std::ofstream(bib) << kRefsBib; }
  auto model = build_model(LaunchMode{LaunchMode::Kind::Store, dir.path().string(), bib}, nullptr);
  ASSERT_TRUE(model) << model.error().to_string();
  Model& m = **model;
  // Needed for the test to mean anything: with the graph already there, its late arrival would not
  // be tried.
  ASSERT_FALSE(m.has_store());
  WakeCounter wakes;
  // The callback only signals. What the follower has read enters the model in take_news(), which
  // this thread calls in the loop below.
  m.follow([&] { wakes.notify(); });
  m.tab = static_cast<std::uint8_t>(View::Verify);
  m.prepare_frame();  // Verify asks for the graph
  // One fixed deadline for the whole loop, so repeated wakes cannot stretch the wait beyond 60
  // seconds. On a timeout the loop ends and the check after it fails.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!m.has_store() && wakes.wait_until(deadline)) m.take_news();
  ASSERT_TRUE(m.has_store());
  EXPECT_EQ(m.audit["quarantined_retracted_count"], 1);
  ASSERT_EQ(m.audit["quarantined"].size(), 1u);
  EXPECT_EQ(m.audit["quarantined"][0]["doi"], "10.5555/schon.2002");
  EXPECT_EQ(m.audit["quarantined"][0]["entry_key"], "Schon2002");
  EXPECT_EQ(m.audit["quarantined"][0]["notice"]["source"], "notices.csv#7");
  EXPECT_EQ(m.audit["clean"][0]["entry_key"], "Other2001");
  // F5 reads the file again and keeps auditing against the store.
  reload_bibliography(m);
  EXPECT_EQ(m.audit["quarantined_retracted_count"], 1);
  // With the graph already read, a bibliography given afterwards is audited against it too.
  Model direct = Model::from_store(*store::TessaryStore::open_read_only(dir.path(), kStoreDim));
  // Takes the path together with the text already read, and audits against the graph the model has
  // held since from_store().
  direct.use_bibliography(bib, std::string(kRefsBib));
  EXPECT_EQ(direct.audit["quarantined"][0]["entry_key"], "Schon2002");
}

TEST(Model, TheLibraryListsWorksWithTheirNoticesAndDetails) {
  store::testing::TempDir dir;
  write_retracted_work(dir.path());
  {
    auto writer = *store::TessaryStore::open(dir.path(), kStoreDim);
    store::Work work;
    work.id = "w2";
    work.title = "A clean paper";
    work.source = "refs.bib";
    work.cite_key = "Clean2001";
    work.year = 2001;
    work.authors = {store::PersonName{"Nyx", "Edda", "", ""}};
    // The card's venue and the journal in the reference both come from this field.
    work.fields = {{"journal", "J. Clean", "J. Clean"}};
    writer->insert_work(work).value();
    core::MediaRecord talk;
    talk.id = "yt:abcdefghijk";
    talk.platform = "yt";
    talk.url = "https://tessary.app/watch?v=yt:abcdefghijk";
    // The link is in lower case while the cite key is "Clean2001", and it must still reach the
    // work. The media and ideas in the work's detail and the work named in the hit's detail depend
    // on it.
    talk.work = "clean2001";
    writer->add_media(talk).value();
    store::IdeaWrite idea;
    idea.statement = "Clean results hold";
    // Shown as "1:15" in the detail and the reference, and as "t=75s" in the address that opens
    // the talk at this moment.
    idea.t_start = 75;
    writer->add_idea(talk.id, idea).value();
    (void)search::IdeaSearch::for_store(*writer);
  }
  Model m = Model::from_store(*store::TessaryStore::open_read_only(dir.path(), kStoreDim));
  EXPECT_EQ(m.banner,
            "1 grounded idea (1 spoken / 0 written) \u00b7 1 source \u00b7 0 concepts \u00b7 "
            "2 works (1 with a retraction notice)");
  m.library_open = true;
  // The model already has the graph, so the list is filled within this call and no follower is
  // needed.
  m.load_library();
  ASSERT_EQ(m.works.size(), 2u);
  EXPECT_EQ(m.works[0].key, "w1");
  EXPECT_TRUE(m.works[0].retracted);
  EXPECT_EQ(m.works[0].notice, "Retraction (2002-10-31)");
  // The values are id, key, authors, year, title, venue, notice, retracted and link. This work has
  // no notice and no link, so those two are empty.
  EXPECT_EQ(m.works[1], (WorkCard{"w2", "Clean2001", "Nyx", "2001", "A clean paper", "J. Clean", "",
                                  false, ""}));
  m.selected_work = 1;
  m.load_work_detail();
  ASSERT_TRUE(m.work_detail);
  // The work has no entry type, so the heading goes straight from the key to the year.
  EXPECT_EQ(m.work_detail->heading, "Clean2001 \u00b7 2001");
  // The talk has no title; that part is left out together with its separator, and id and address
  // stand side by side.
  EXPECT_EQ(
      m.work_detail->media,
      std::vector<std::string>{"yt:abcdefghijk \u00b7 https://tessary.app/watch?v=yt:abcdefghijk"});
  EXPECT_EQ(m.work_detail->ideas, std::vector<std::string>{"1:15 \u00b7 Clean results hold"});
  // The library is open, so the reference is that of the selected work, and the hits play no part.
  // The given name is cut to its initial.
  EXPECT_EQ(m.reference_to_copy(), "Nyx, E. (2001). A clean paper. J. Clean.");
  // A hit's detail and reference name its work; the reference its moment and the address
  // that opens it.
  m.library_open = false;
  m.query = "clean";
  m.run_query();
  ASSERT_EQ(m.hits.size(), 2u);  // the work above the idea
  EXPECT_EQ(m.hits[1].statement, "Clean results hold");
  m.selected_hit = 1;
  m.detail_open = true;
  m.load_detail();
  ASSERT_TRUE(m.detail);
  EXPECT_EQ(m.detail->work, "Clean2001 \u00b7 A clean paper");
  EXPECT_EQ(m.reference_to_copy(),
            "Nyx, E. (2001). A clean paper. J. Clean. At 1:15. "
            "https://tessary.app/watch?v=yt:abcdefghijk&t=75s");

  // The work as a hit: marked as a work, its reference copied, its detail the library's.
  const Hit& work = m.hits[0];
  // The reference points into m.hits, so it may be used only until the next run_query() replaces
  // them.
  EXPECT_EQ(work.work_id, "w2");
  EXPECT_EQ(work.speaker, "Work \u00b7 Clean2001 \u00b7 Nyx \u00b7 2001");
  EXPECT_EQ(work.statement, "A clean paper");
  EXPECT_EQ(work.source, "J. Clean");
  // Works and ideas are counted apart: the two hits are one work and one cited result.
  EXPECT_EQ(m.status, "1 work \u00b7 1 cited result (BM25 + CJK bigrams)");
  m.detail_open = false;
  m.selected_hit = 0;
  // Nothing but the selected hit differs from the reference copied before. A work has no moment in
  // a talk, so the time and the address are gone.
  EXPECT_EQ(m.reference_to_copy(), "Nyx, E. (2001). A clean paper. J. Clean.");
  m.detail_open = true;
  // A work has no panel among the hits. The call closes the panel and opens the library at index
  // 1, where w2 follows w1, as open_work_of_hit() does.
  m.load_detail();
  EXPECT_FALSE(m.detail_open);
  EXPECT_TRUE(m.library_open);
  ASSERT_EQ(m.selected_work, 1u);
  ASSERT_TRUE(m.work_detail);
  EXPECT_EQ(m.work_detail->title, "A clean paper");

  // work: names the work by its cite key: the work and the ideas of the media it presents.
  m.library_open = false;
  m.work_detail.reset();
  m.query = "work:CLEAN2001";
  m.run_query();
  ASSERT_EQ(m.hits.size(), 2u);
  EXPECT_EQ(m.hits[0].work_id, "w2");
  EXPECT_EQ(m.hits[1].statement, "Clean results hold");
  // The filter needs no search word beside it. It takes both works, the one with a notice
  // included, and leaves the idea out.
  m.query = "kind:work";
  m.run_query();
  EXPECT_EQ(m.hits.size(), 2u);
  EXPECT_TRUE(!m.hits[0].work_id.empty() && !m.hits[1].work_id.empty());
}

TEST(Model, CyclePlate) {
  Model m = Model::bundled();
  m.plate_t = 300;
  // Four steps lead back to the plate the model started with, and the chosen plate_t must survive
  // each change of plate.
  for (int i = 0; i < 4; ++i) m.cycle_plate();
  EXPECT_EQ(m.plate_id, "rram-40nm-landauer");
  EXPECT_EQ(m.plate_t, 300u);
  // An id that is none of the plates does not get stuck: the next step goes to the plate the
  // bundled model opens with.
  m.plate_id = "elsewhere";
  m.cycle_plate();
  EXPECT_EQ(m.plate_id, "rram-40nm-landauer");
}

TEST(SelfTest, ExactReport) {
  Model m = Model::bundled();
  // The whole text can be compared because the JSON library writes object keys in sorted order.
  // The five counts are drawing commands, one per view, so a change to what a view draws has to be
  // followed here.
  EXPECT_EQ(run_self_test(m).dump(),
            R"({"app":"tessary-desktop","cindral_quarantined":1,"ok":true,"picks_count":4,)"
            R"("search_hits":1,"version":"0.72.0","view_command_counts":[28,40,41,25,38],)"
            R"("views":5})");
}

TEST(SelfTest, MissingKeysAndWeakResults) {
  Model m = Model::from_store(store_with(1, "nothing"));
  // Two ways of lacking the value: an object without the key, and a document that is null. Both
  // must come out as null in the report and not as an exception.
  m.picks = nlohmann::json::object();
  m.audit = nullptr;
  const nlohmann::json r = run_self_test(m);
  EXPECT_TRUE(r["picks_count"].is_null());
  EXPECT_TRUE(r["cindral_quarantined"].is_null());
  EXPECT_EQ(r["search_hits"], 0);
  EXPECT_EQ(r["ok"], false);  // no hit
  // Compared with the bundled model only the first two views draw fewer commands, 23 for 28 and 20
  // for 40; the other three are unchanged.
  EXPECT_EQ(r["view_command_counts"], nlohmann::json({23, 20, 41, 25, 38}));
}

// The real build of a durable store on the worker, taken over and used on this thread.
TEST(ModelLoader, BuildsAStoreModelOnTheWorker) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tessary-loader-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  {
    auto store = store::TessaryStore::open(dir, kStoreDim);
    ASSERT_TRUE(store) << store.error().to_string();
    core::MediaRecord media;
    media.id = "yt:abcdefghijk";
    media.platform = "yt";
    media.kind = core::MediaKind::Av;
    media.title = "talk";
    (*store)->add_media(media).value();
    store::IdeaWrite write;
    // Japanese characters without spaces between the words. The query below is the first two of
    // them, so the hit depends on matching pairs of characters and not whole words.
    write.statement = "\u6771\u4eac\u5927\u5b66\u306e\u8a08\u7b97\u6a5f";
    write.quote = "quote";
    write.t_start = 12;
    (*store)->add_idea(media.id, write).value();
  }
  LaunchMode mode{LaunchMode::Kind::Store, dir.string(), {}};
  std::vector<int> steps;
  std::mutex steps_mutex;
  ModelLoader loader(load_subject(mode),
                     [&](const ModelLoader::Report& report)
                         -> tessary::base::Result<std::unique_ptr<Workstation>> {
                       auto model = build_model(mode, [&](std::string what, int step, int of) {
                         {
                           // Held only for the push and released before report(), so this lock is
                           // never held while the loader takes its own.
                           std::lock_guard lock(steps_mutex);
                           steps.push_back(step);
                         }
                         report(std::move(what), step, of);
                       });
                       // The error is moved on as it is, so take() would return the one
                       // build_model() gave.
                       if (!model) return std::unexpected(std::move(model.error()));
                       return std::unique_ptr<Workstation>(std::move(*model));
                     });
  auto model = loader.take();
  ASSERT_TRUE(model) << model.error().to_string();
  // Read without the lock, because take() has joined the worker. All three steps run since no
  // search file was kept for this store; the next test keeps one and sees only 1 and 3.
  EXPECT_EQ(steps, (std::vector<int>{1, 2, 3}));
  (*model)->state().query = "\u6771\u4eac";
  (*model)->run_query();
  EXPECT_EQ((*model)->state().hits.size(), 1u);
  // The model is destroyed before its directory is removed, so nothing of it still uses the files.
  model->reset();
  std::filesystem::remove_all(dir);
}

TEST(StoreLaunch, AnExistingStoreIsReadFromItsKeptIndexWithoutItsLock) {
  store::testing::TempDir dir;
  {
    auto writer = *store::TessaryStore::open(dir.path(), kStoreDim);
    core::MediaRecord media;
    media.id = "yt:abcdefghijk";
    media.platform = "yt";
    media.title = "talk";
    writer->add_media(media).value();
    store::IdeaWrite write;
    write.statement = "okapi sighted";
    writer->add_idea(media.id, write).value();
    (void)search::IdeaSearch::for_store(*writer);  // as `tessary ingest` leaves it
  }
  // Taken once the writer is closed, so it holds the files as the model will find them.
  const auto before = store::testing::dir_bytes(dir.path());
  std::vector<int> steps;
  auto model = build_model(LaunchMode{LaunchMode::Kind::Store, dir.path().string(), {}},
                           [&](std::string, int step, int) { steps.push_back(step); });
  ASSERT_TRUE(model) << model.error().to_string();
  EXPECT_EQ(steps, (std::vector<int>{1, 3}));  // the store itself is not read
  EXPECT_FALSE((*model)->has_store());
  EXPECT_EQ((*model)->banner,
            "1 grounded idea (1 spoken / 0 written) \u00b7 1 source \u00b7 0 concepts");
  (*model)->query = "okapi";
  (*model)->run_query();
  EXPECT_EQ((*model)->hits.size(), 1u);
  // A writer opens beside it; the model wrote nothing.
  EXPECT_TRUE(store::TessaryStore::open(dir.path(), kStoreDim));
  // The writer opened just above falls within the comparison too, so neither it nor the model may
  // have changed a byte.
  EXPECT_EQ(store::testing::dir_bytes(dir.path()), before);
}

TEST(StoreLaunch, AnEmptyDirectoryBecomesADurableStoreThatIsNotHeld) {
  store::testing::TempDir dir;
  auto model = build_model(LaunchMode{LaunchMode::Kind::Store, dir.path().string(), {}}, nullptr);
  ASSERT_TRUE(model) << model.error().to_string();
  // The log and the search file must both exist although the directory was empty and no idea was
  // written.
  EXPECT_TRUE(std::filesystem::exists(dir / "ostrune.wal"));
  EXPECT_TRUE(std::filesystem::exists(dir / search::kSearchFileName));
  EXPECT_EQ((*model)->search().idea_count(), 0u);
  // The model is still alive here, so a second opening for writing succeeds only if the model does
  // not hold the store's lock.
  EXPECT_TRUE(store::TessaryStore::open(dir.path(), kStoreDim));
}

}  // namespace
}  // namespace tessary::desktop

namespace tessary::desktop {
namespace {

// A durable store with kept vectors: the window ranks by words and meaning, and its card and
// detail say which hits came by meaning only and which are machine transcripts.
TEST(Model, RanksByMeaningWhenTheStoreHasVectors) {
  std::string why_not;
  const embed::Embedder* embedder = embed::testing::shared_embedder(&why_not);
  // The embedding model may be absent on a machine. The test is then skipped with the reason, not
  // failed.
  if (embedder == nullptr) GTEST_SKIP() << "no sentence-embedding model: " << why_not;
  store::testing::TempDir dir;
  {
    auto s = store::TessaryStore::open(dir.path(), kStoreDim);
    ASSERT_TRUE(s);
    core::MediaRecord media;
    media.id = "yt:abcdefghijk";
    media.platform = "yt";
    media.url = "https://tessary.app/watch?v=yt:abcdefghijk";
    (*s)->add_media(media).value();
    // Neither sentence shares a word with the query "young feline dozing", so a hit can come only
    // from the vectors.
    for (const char* statement : {"The kitten slept on the rug.",
                                  "The central bank raised interest rates to fight inflation."}) {
      store::IdeaWrite w;
      w.statement = statement;
      // This is what the hit's machine_transcript flag and the label on its card go back to.
      w.source = "machine_transcript";
      (*s)->add_idea(media.id, w).value();
    }
    auto search = search::IdeaSearch::for_store(**s);
    // The vectors are kept in the store's directory, where build_model() finds them. Without them
    // the query would be ranked by words alone and find nothing.
    ASSERT_TRUE(search::catch_up_vectors(dir.path(), search, *embedder, 1));
  }
  auto model = build_model(LaunchMode{LaunchMode::Kind::Store, dir.path().string(), ""}, {});
  ASSERT_TRUE(model) << model.error().debug_string();
  Model& m = **model;
  m.query = "young feline dozing";
  m.run_query();
  ASSERT_FALSE(m.hits.empty());
  EXPECT_EQ(m.hits[0].statement, "The kitten slept on the rug.");
  EXPECT_TRUE(m.hits[0].by_meaning_only);
  EXPECT_TRUE(m.hits[0].machine_transcript);
  // One result and not two: the sentence about interest rates is not near enough in meaning to be
  // listed. The ending of the line tells that meaning was used as well as words.
  EXPECT_EQ(m.status, "1 cited result (BM25 + CJK bigrams, and by meaning)");
  std::string texts;
  for (const auto& c : render_scene(m.state())) {
    // Only the text commands of the scene count. The line break after each keeps the label from
    // being pieced together out of two neighbouring texts.
    if (const auto* t = std::get_if<pellum::FillText>(&c)) texts += t->text + "\n";
  }
  EXPECT_NE(texts.find("by meaning \u00b7 machine transcript"), std::string::npos) << texts;
}

}  // namespace
}  // namespace tessary::desktop
