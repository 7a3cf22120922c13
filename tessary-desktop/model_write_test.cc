#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>

#include "ostrune/snapshot.h"
#include "tessary-desktop/keys.h"
#include "tessary-desktop/model.h"
#include "tessary-desktop/startup.h"
#include "tessary-desktop/wake_counter.h"
#include "tessary-store/store_testing.h"
#include "tessary-store/write_back.h"

namespace tessary::desktop {
namespace {

// A store on disk with two okapi ideas and a work, opened as the window opens it (from its kept
// search file, without its lock), following the store.
class WriteBack : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      auto writer = *store::TessaryStore::open(dir_.path(), kStoreDim);
      core::MediaRecord media;
      media.id = "yt:abcdefghijk";
      media.platform = "yt";
      media.title = "talk";
      writer->add_media(media).value();
      for (const char* statement : {"okapi sighted at dawn", "okapi tracks in the mud"}) {
        store::IdeaWrite write;
        write.statement = statement;
        write.t_start = 12;
        writer->add_idea(media.id, write).value();
      }
      store::Work work;
      work.id = "w1";
      work.title = "A field guide to ungulates";
      work.source = "refs.bib";
      work.cite_key = "Guide2020";
      writer->insert_work(work).value();
      (void)search::IdeaSearch::for_store(*writer);
    }
    auto built = build_model(LaunchMode{LaunchMode::Kind::Store, dir_.path().string(), {}}, {});
    ASSERT_TRUE(built) << built.error().to_string();
    model_ = std::move(*built);
    model_->follow([this] { wakes_.notify(); });
    model_->query = "okapi";
    model_->run_query();
    ASSERT_EQ(model_->hits.size(), 2u);
    model_->selected_hit = 0;
    key_ = model_->hits[0].idea_id;
  }

  // Opens the box with Ctrl+`key`, puts `text` in it and saves it as the window does.
  void save(NamedKey key, const std::string& text) {
    if (!model_->box) ASSERT_EQ(press_named_key(*model_, key, true), Effect::Redraw);
    ASSERT_TRUE(model_->box);
    model_->box->text = text;
    model_->box->caret = std::string::npos;
    ASSERT_EQ(press_named_key(*model_, NamedKey::Enter), Effect::SaveBox);
    model_->save_box();
    wait_for([&] { return !model_->box || !model_->box->saving; });
  }
  void wait_for(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && wakes_.wait_until(deadline)) model_->take_news();
    ASSERT_TRUE(done());
  }
  std::unique_ptr<store::TessaryStore> reread() {
    return *store::TessaryStore::open_read_only(dir_.path(), kStoreDim);
  }

  store::testing::TempDir dir_;
  WakeCounter wakes_;
  std::unique_ptr<Model> model_;
  std::string key_;  // of the selected hit's idea
};

TEST_F(WriteBack, ANoteIsWrittenAndShownInTheDetail) {
  save(NamedKey::N, "my own thought on it");
  EXPECT_FALSE(model_->box);
  EXPECT_EQ(model_->write_message.rfind("note saved \u00b7 n:", 0), 0u) << model_->write_message;
  const std::vector<store::NoteRow> notes = reread()->notes_of(key_);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].text, "my own thought on it");
  // The detail shows it at once, before the graph read since has it.
  model_->detail_open = true;
  model_->load_detail();
  ASSERT_TRUE(model_->detail);
  EXPECT_EQ(model_->detail->notes, std::vector<std::string>{"my own thought on it"});
  // And still once the graph is read.
  wait_for([&] { return model_->has_store(); });
  model_->load_detail();
  EXPECT_EQ(model_->detail->notes, std::vector<std::string>{"my own thought on it"});
}

TEST_F(WriteBack, TagsAreAddedAndTakenOffAsTheBoxListsThem) {
  save(NamedKey::T, " alpha ,Beta,, alpha");
  EXPECT_FALSE(model_->box);
  auto names = [](const std::vector<store::TagRow>& rows) {
    std::vector<std::string> out;
    for (const store::TagRow& t : rows) out.push_back(t.name);
    return out;
  };
  EXPECT_EQ(names(reread()->tags_of(key_)), (std::vector<std::string>{"alpha", "Beta"}));
  model_->prepare_frame();
  EXPECT_EQ(model_->hits[0].tags, (std::vector<std::string>{"alpha", "Beta"}));
  EXPECT_TRUE(model_->hits[1].tags.empty());
  // The box opens with the tags; one taken out of it is taken off the idea.
  ASSERT_EQ(press_named_key(*model_, NamedKey::T, true), Effect::Redraw);
  EXPECT_EQ(model_->box->text, "alpha, Beta");
  save(NamedKey::T, "beta");
  EXPECT_EQ(names(reread()->tags_of(key_)), std::vector<std::string>{"Beta"});
  model_->prepare_frame();
  EXPECT_EQ(model_->hits[0].tags, std::vector<std::string>{"Beta"});
  // Saving the same list writes nothing.
  save(NamedKey::T, "Beta");
  EXPECT_FALSE(model_->box);
  EXPECT_EQ(model_->write_message, "The tags are unchanged: nothing written");
}

TEST_F(WriteBack, ATagBoxOpenedBeforeTheGraphListsTheTagsOnceItIsRead) {
  ASSERT_TRUE(store::write_tags(dir_.path(), key_, {"outside"}));
  ASSERT_FALSE(model_->has_store());
  ASSERT_EQ(press_named_key(*model_, NamedKey::T, true), Effect::Redraw);
  EXPECT_EQ(model_->box->text, "");
  model_->prepare_frame();  // the box asks for the graph
  wait_for([&] { return model_->box->text == "outside"; });
  EXPECT_EQ(model_->box->tags_before, std::vector<std::string>{"outside"});
  save(NamedKey::T, "more");
  EXPECT_EQ(reread()->tags_of(key_).size(), 1u);  // "outside" was taken out of the box
}

TEST_F(WriteBack, ACorrectionTakesTheIdeasPlaceOnItsCard) {
  ASSERT_EQ(press_named_key(*model_, NamedKey::E, true), Effect::Redraw);
  EXPECT_EQ(model_->box->text, model_->hits[0].statement);
  save(NamedKey::E, "okapi sighted at dusk");
  EXPECT_FALSE(model_->box);
  const auto store = reread();
  const std::optional<std::string> current = store->current_of(key_);
  ASSERT_TRUE(current);
  EXPECT_NE(*current, key_);
  EXPECT_EQ(model_->hits[0].statement, "okapi sighted at dusk");
  EXPECT_EQ(model_->hits[0].idea_id, *current);
  EXPECT_EQ(store->history_of(*current).size(), 2u);
  // Once the search has followed the write, the query finds the new wording in the old one's
  // place, once.
  const auto position = model_->search().position();
  wait_for([&] { return !(model_->search().position() == position); });
  ASSERT_EQ(model_->hits.size(), 2u);
  const auto at = std::find_if(model_->hits.begin(), model_->hits.end(),
                               [&](const Hit& h) { return h.idea_id == *current; });
  ASSERT_NE(at, model_->hits.end());
  EXPECT_EQ(at->statement, "okapi sighted at dusk");
}

TEST_F(WriteBack, AFailedWriteKeepsTheTextAndSaysWhy) {
  // Another process holds the store's lock.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  const std::string lock = ostrune::Storage::at(dir_.path()).lock_path().string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Only system calls between fork and exit: the parent has threads. The lock is held
    // until the parent closes its end of `release`.
    close(release[1]);
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT, 0666);
    char c = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &c, 1);
    (void)!read(release[0], &c, 1);
    _exit(0);
  }
  close(ready[1]);
  close(release[0]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, 'y');
  save(NamedKey::N, "typed while locked");
  ASSERT_TRUE(model_->box);
  EXPECT_FALSE(model_->box->saving);
  EXPECT_EQ(model_->box->text, "typed while locked");
  EXPECT_NE(model_->write_message.find("locked"), std::string::npos) << model_->write_message;
  EXPECT_TRUE(reread()->notes_of(key_).empty());
  // Once the lock is free, Enter again saves the same text.
  close(release[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(ready[0]);
  save(NamedKey::N, model_->box->text);
  EXPECT_FALSE(model_->box);
  ASSERT_EQ(reread()->notes_of(key_).size(), 1u);

  // What the store refuses is said the same way, the text kept.
  save(NamedKey::N, "   ");
  ASSERT_TRUE(model_->box);
  EXPECT_EQ(model_->box->text, "   ");
  EXPECT_NE(model_->write_message.find("a note cannot be blank"), std::string::npos)
      << model_->write_message;
}

TEST_F(WriteBack, AWorkOfTheLibraryTakesNotesAndTags) {
  ASSERT_EQ(press_named_key(*model_, NamedKey::F4), Effect::OpenLibrary);
  model_->load_library();
  wait_for([&] { return !model_->works.empty(); });
  ASSERT_EQ(model_->works[0].id, "w1");
  EXPECT_EQ(press_named_key(*model_, NamedKey::E, true), Effect::None);  // it has no statement
  save(NamedKey::N, "read chapter two");
  save(NamedKey::T, "reading");
  EXPECT_EQ(model_->works[0].tags, std::vector<std::string>{"reading"});
  const auto store = reread();
  ASSERT_EQ(store->notes_of("w1").size(), 1u);
  EXPECT_EQ(store->notes_of("w1")[0].text, "read chapter two");
  ASSERT_EQ(store->tags_of("w1").size(), 1u);
  ASSERT_EQ(press_named_key(*model_, NamedKey::Enter), Effect::OpenWork);
  model_->load_work_detail();
  ASSERT_TRUE(model_->work_detail);
  EXPECT_EQ(model_->work_detail->notes, std::vector<std::string>{"read chapter two"});
  EXPECT_EQ(model_->work_detail->tags, std::vector<std::string>{"reading"});
}

TEST_F(WriteBack, WritesOfOthersShowOnceTheGraphIsRead) {
  model_->detail_open = true;
  model_->load_detail();  // a detail asks for the graph
  wait_for([&] { return model_->has_store(); });
  ASSERT_TRUE(store::write_tags(dir_.path(), key_, {"field-notes"}));
  ASSERT_TRUE(store::write_note(dir_.path(), key_, "written by the command line"));
  wait_for([&] {
    model_->prepare_frame();
    return model_->hits[0].tags == std::vector<std::string>{"field-notes"} && model_->detail &&
           model_->detail->notes == std::vector<std::string>{"written by the command line"};
  });
}

}  // namespace
}  // namespace tessary::desktop
