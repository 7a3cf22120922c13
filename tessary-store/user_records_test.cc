// Notes, tags and corrections, written through the one-write functions into stores on disk
// and read back after reopening, so that what the log keeps is what is tested.
#include <gtest/gtest.h>

#include <functional>

#include "tessary-store/store_appender.h"
#include "tessary-store/store_browse.h"
#include "tessary-store/store_testing.h"
#include "tessary-store/tessary_store.h"
#include "tessary-store/user_records.h"
#include "tessary-store/write_back.h"

namespace tessary::store {
namespace {

using testing::TempDir;

template <typename T>
tessary::base::Status status(tessary::base::Result<T> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return {};
}

class UserRecordsTest : public ::testing::Test {
 protected:
  // Leaves a store on disk with one talk and two ideas. The store is closed when this function
  // returns, which the tests need: their write functions open it again by path and would find it
  // locked.
  void SetUp() override {
    auto store = TessaryStore::open(dir_.path()).value();
    core::MediaRecord m;
    m.id = "talk";
    m.platform = "test";
    m.url = "https://example.org/talk";
    m.kind = core::MediaKind::Video;
    store->add_media(m).value();
    IdeaWrite w;
    // The missing letter is on purpose: the correction tests put it right.
    w.statement = "Heat flows downhil";
    w.t_start = 12;
    w.entities = {"heat"};
    idea_ = store->add_idea("talk", w).value();
    // The same write is used again, so the second idea also mentions "heat"; the mention count of
    // 2 checked further down rests on this.
    w.statement = "Entropy grows";
    w.t_start = 30;
    other_ = store->add_idea("talk", w).value();
    ASSERT_TRUE(store->db().sync());
  }
  std::unique_ptr<TessaryStore> reopen() { return TessaryStore::open(dir_.path()).value(); }

  TempDir dir_;
  std::string idea_, other_;
};

// Writes one note twice and another on the talk itself. The second write must give the first key
// back, and the note on the idea must take over its talk and its 12 seconds.
TEST_F(UserRecordsTest, NoteIsGroundedAtItsTargetAndWrittenOnce) {
  const std::string key = write_note(dir_.path(), idea_, "Check the units").value();
  EXPECT_EQ(write_note(dir_.path(), idea_, "Check the units").value(), key);
  const std::string on_media = write_note(dir_.path(), "talk", "Whole talk is good").value();
  EXPECT_NE(on_media, key);

  auto store = reopen();
  const std::vector<NoteRow> notes = store->notes_of(idea_);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].id, key);
  EXPECT_EQ(notes[0].target, idea_);
  EXPECT_EQ(notes[0].target_item, "idea");
  EXPECT_EQ(notes[0].media_id, "talk");
  EXPECT_EQ(notes[0].t_start, 12);
  EXPECT_EQ(notes[0].text, "Check the units");
  // Notes on the talk's ideas do not count as notes on the talk: just the one written to "talk"
  // itself is found.
  EXPECT_EQ(store->notes_of("talk").size(), 1u);
  EXPECT_EQ(store->all_notes().size(), 2u);
  // A note is not an idea: the counts stay.
  EXPECT_EQ(store->stats().ideas, 2u);
}

TEST_F(UserRecordsTest, BadInputIsRefusedAndWritesNothing) {
  // Taken before the table below, because the writes run while the table is being built, not in
  // the loop.
  const auto before = testing::dir_bytes(dir_.path());
  struct Case {
    const char* what;
    tessary::base::Status status;
    const char* message;
  };
  const Case cases[] = {
      {"blank note", status(write_note(dir_.path(), idea_, "  \n")), "a note cannot be blank"},
      {"unknown target", status(write_note(dir_.path(), "nope", "text")),
       "no idea, media item or work has the key \"nope\""},
      {"blank tag", write_tags(dir_.path(), idea_, {"ok", " "}), "a tag name cannot be blank"},
      {"tag with a tab", write_tags(dir_.path(), idea_, {"a\tb"}), "control character"},
      {"tag of unknown key", write_tags(dir_.path(), "nope", {"x"}), "\"nope\""},
      {"edit of unknown idea", status(write_edit(dir_.path(), "nope", IdeaEdit{.statement = "x"})),
       "no idea has the key \"nope\""},
      {"blank statement", status(write_edit(dir_.path(), idea_, IdeaEdit{.statement = " "})),
       "cannot be blank"},
      {"negative time", status(write_edit(dir_.path(), idea_, IdeaEdit{.t_start = -1.0})),
       "0 or more seconds"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status) << c.what;
    EXPECT_NE(c.status.error().to_string().find(c.message), std::string::npos)
        << c.what << ": " << c.status.error().to_string();
  }
  EXPECT_EQ(testing::dir_bytes(dir_.path()), before);
  // A directory that does not exist is refused too, and the attempt must not create it.
  EXPECT_FALSE(write_note(dir_ / "missing", idea_, "x"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "missing"));
}

TEST_F(UserRecordsTest, TagsFoldTheirNameAndGoWithTheirLastItem) {
  ASSERT_TRUE(write_tags(dir_.path(), idea_, {"Open  Question", "units"}));
  ASSERT_TRUE(write_tags(dir_.path(), other_, {"open question"}));
  ASSERT_TRUE(write_tags(dir_.path(), "talk", {"UNITS"}));
  {
    // The block closes the store before the removals below, which need its lock.
    auto store = reopen();
    const std::vector<TagRow> all = store->all_tags();
    ASSERT_EQ(all.size(), 2u);
    // The two spellings fold to one tag, which keeps the name it was first given and counts both
    // ideas.
    EXPECT_EQ(all[0], (TagRow{"open question", "Open  Question", 2}));
    EXPECT_EQ(all[1], (TagRow{"units", "units", 2}));
    EXPECT_EQ(store->tagged_keys("OPEN QUESTION"), (std::vector<std::string>{idea_, other_}));
    EXPECT_EQ(store->tags_of("talk").size(), 1u);
  }
  // "units" is on the idea and on the talk. This call takes off one edge and the next removes the
  // last carrier, so the tag node goes with it. The name that was never there is no error.
  ASSERT_TRUE(remove_tags(dir_.path(), idea_, {"units", "never there"}));
  ASSERT_TRUE(remove_tags(dir_.path(), "talk", {"units"}));
  auto store = reopen();
  const std::vector<TagRow> all = store->all_tags();
  ASSERT_EQ(all.size(), 1u);  // "units" is on no item any more, so it went
  EXPECT_EQ(all[0].items, 2u);
  EXPECT_TRUE(store->tags_of("talk").empty());
}

// The tag and the note are written before the correction, so they hang on the old version; the
// reads at the end must still find them through the new key.
TEST_F(UserRecordsTest, CorrectionTakesTheOldIdeasPlaceAndKeepsItsHistory) {
  ASSERT_TRUE(write_tags(dir_.path(), idea_, {"physics"}));
  ASSERT_TRUE(write_note(dir_.path(), idea_, "typo"));
  const std::string fixed =
      write_edit(dir_.path(), idea_, IdeaEdit{.statement = "Heat flows downhill"}).value();
  EXPECT_NE(fixed, idea_);
  // Again through the old key: the current version is already so.
  EXPECT_EQ(write_edit(dir_.path(), idea_, IdeaEdit{.statement = "Heat flows downhill"}).value(),
            fixed);

  auto store = reopen();
  EXPECT_EQ(store->current_of(idea_), fixed);
  EXPECT_EQ(store->current_of(fixed), fixed);
  const std::vector<IdeaVersion> history = store->history_of(idea_);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].id, fixed);
  EXPECT_EQ(history[0].statement, "Heat flows downhill");
  EXPECT_EQ(history[0].t_start, 12);
  EXPECT_EQ(history[1].id, idea_);
  EXPECT_EQ(history[1].statement, "Heat flows downhil");

  // Every read shows the current version alone.
  const std::vector<IdeaRow> ideas = store->all_ideas();
  ASSERT_EQ(ideas.size(), 2u);
  EXPECT_EQ(ideas[0].id, other_);
  // The corrected idea comes after the other one because its node was made later, although it
  // takes the place of the first.
  EXPECT_EQ(ideas[1].id, fixed);
  EXPECT_EQ(ideas[1].statement, "Heat flows downhill");
  const Stats stats = store->stats();
  EXPECT_EQ(stats.ideas, 2u);
  EXPECT_EQ(stats.spoken, 2u);
  EXPECT_EQ(stats.mentions, 2u);  // the heat of the old and of the new: one current
  // Its tags, notes and entities follow it.
  EXPECT_EQ(store->tags_of(fixed).size(), 1u);
  // The tag's edge still starts at the old version; tagged_keys reports the current one in its
  // place.
  EXPECT_EQ(store->tagged_keys("physics"), std::vector<std::string>{fixed});
  EXPECT_EQ(store->notes_of(fixed).size(), 1u);
  // Unlike tags and notes, the entity links are looked for on the new node itself, because the
  // edit copies them there.
  EXPECT_EQ(store->db()
                .neighbors(*store->lookup(KeySpace::Idea, fixed), ostrune::Direction::Outgoing,
                           std::string("mentions"))
                .size(),
            1u);
}

// The two edits leave an edge each way between the versions: first from the second wording to the
// first, then the newer one back.
TEST_F(UserRecordsTest, CorrectionBackToAnOlderWordingMakesItCurrentAgain) {
  const std::string second =
      write_edit(dir_.path(), idea_, IdeaEdit{.statement = "Heat flows downhill"}).value();
  const std::string back =
      write_edit(dir_.path(), second, IdeaEdit{.statement = "Heat flows downhil"}).value();
  // The key comes from the content, so the old wording gives the old key again and no third idea
  // is made.
  EXPECT_EQ(back, idea_);
  auto store = reopen();
  EXPECT_EQ(store->current_of(second), idea_);
  EXPECT_EQ(store->history_of(second).front().id, idea_);
  EXPECT_EQ(store->all_ideas().size(), 2u);
  // The second wording alone is superseded: its incoming edge is newer than its outgoing one, and
  // for the first wording it is the other way round.
  EXPECT_EQ(store->superseded_ideas().size(), 1u);
}

TEST_F(UserRecordsTest, SpeakerCorrectionKeepsTheKeyAndAMovedTimeMakesANewOne) {
  // The speaker is not part of the key, so the idea is changed in place and gains no version.
  EXPECT_EQ(write_edit(dir_.path(), idea_, IdeaEdit{.speaker = "Edda"}).value(), idea_);
  const std::string moved = write_edit(dir_.path(), idea_, IdeaEdit{.t_start = 14.5}).value();
  EXPECT_NE(moved, idea_);
  auto store = reopen();
  const std::vector<IdeaVersion> history = store->history_of(moved);
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0].t_start, 14.5);
  // The second edit named just the time, so the speaker must have been carried over from the
  // stored idea.
  EXPECT_EQ(history[0].speaker, std::optional<std::string>("Edda"));
  EXPECT_EQ(history[1].t_start, 12);
}

TEST_F(UserRecordsTest, TheCheapWriterStillFollowsTheStoreAfterEachWrite) {
  {
    // A kept index is needed to begin with, and the block closes the store so that the writes can
    // open it.
    auto store = reopen();
    ASSERT_TRUE(keep_key_index(*store));
  }
  // Each write leaves the log one the kept key index follows (or writes the index afresh), so
  // that the next batch of ideas is appended without opening the store.
  const std::function<tessary::base::Status()> writes[] = {
      [&] { return status(write_note(dir_.path(), idea_, "a note")); },
      [&] { return write_tags(dir_.path(), idea_, {"units"}); },
      [&] { return status(write_edit(dir_.path(), idea_, IdeaEdit{.statement = "New"})); },
      [&] { return status(write_edit(dir_.path(), other_, IdeaEdit{.speaker = "Edda"})); },
      [&] { return remove_tags(dir_.path(), idea_, {"units"}); },
  };
  for (size_t i = 0; i < std::size(writes); ++i) {
    ASSERT_TRUE(writes[i]()) << i;
    auto appender = StoreAppender::open(dir_.path());
    ASSERT_TRUE(appender) << i;
    // Two separate checks: opening gave no error, and it gave an appender rather than an empty
    // value.
    EXPECT_TRUE(appender->has_value()) << "write " << i;
  }
}

TEST_F(UserRecordsTest, HeldLockIsReportedAsLocked) {
  // Never read, but it has to live to the end of the test: while it is open, the store stays
  // locked.
  auto holder = reopen();
  const tessary::base::Status tagged = write_tags(dir_.path(), idea_, {"x"});
  ASSERT_FALSE(tagged);
  // The kind of the error is checked, not its text, so that callers can tell a store in use from
  // other failures.
  EXPECT_EQ(tagged.error().kind(), tessary::base::ErrorKind::Locked);
}

}  // namespace
}  // namespace tessary::store
