/*
 * Tests the DOI index on one sample text and on malformed scraps, then takes a real temporary file
 * through loading, reloading and removal to see what the view state keeps.
 */
#include "tessary-desktop/bib_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tessary-desktop/view_state.h"

namespace tessary::desktop {
namespace {

// Packs the awkward cases together: nested braces, a comma and an '@' inside fields, a parenthesis
// entry with spaces around its key, a DOI given as a link, and one DOI in two letter cases.
constexpr std::string_view kBib = R"(
@comment{ignored, doi={10.1000/in-a-comment}}
@article{smith2020,
  title = {On {Nested} braces, and commas},
  doi = {10.1126/science.1225829},
  note = {mail me at someone@example.org}
}
@Article ( jones21 , doi = "https://doi.org/10.1000/retracted-canary" )
@inproceedings{lee22, doi={10.1000/RETRACTED-CANARY}, url={https://doi.org/10.1126/science.1225829}}
@misc{nodoi, title={Nothing here}}
)";

TEST(BibFile, EntryKeysPerDoi) {
  const DoiEntries by_doi = entries_by_doi(kBib);
  const DoiEntries expected = {
      {"10.1126/science.1225829", {"smith2020", "lee22"}},
      {"10.1000/retracted-canary", {"jones21"}},
      {"10.1000/RETRACTED-CANARY", {"lee22"}},
  };
  EXPECT_EQ(by_doi, expected);
  // The comment has no key and is not counted; the entry without a DOI is.
  EXPECT_EQ(entry_count(kBib), 4u);
  for (std::string_view odd :
       {"", "@", "@{x, doi={10.1000/abcd}}", "@article{unclosed, doi={10.1000/x1"}) {
    SCOPED_TRACE(odd);
    (void)entries_by_doi(odd);  // never more than the text holds, never a crash
  }
  // An entry that is never closed still yields its DOI, since its body runs to the end of the
  // text.
  EXPECT_EQ(entries_by_doi("@article{unclosed, doi={10.1000/x1y}").count("10.1000/x1y"), 1u);
}

TEST(BibFile, UsingAndReloadingAFile) {
  // The process id keeps test runs at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("tessary-bib-test-" + std::to_string(::getpid()) + ".bib");
  // The temporary stream closes at the end of the statement, so the text is on disk before it is
  // read.
  std::ofstream(path) << kBib;
  ViewState state;
  auto text = read_bib_file(path.string());
  ASSERT_TRUE(text);
  state.use_bibliography(path.string(), *text);
  // The two spellings of the canary DOI count separately, which makes 2.
  EXPECT_EQ(state.audit["quarantined_retracted_count"], 2);
  // The audit reads the whole text, the DOI inside the comment too.
  EXPECT_EQ(state.audit["clean_count"], 2);
  EXPECT_EQ(state.bib_entry_count, 4u);

  // The file changes on disk: a reload audits it again.
  std::ofstream(path) << "@article{only, doi={10.1126/science.1225829}}";
  reload_bibliography(state);
  EXPECT_EQ(state.audit["quarantined_retracted_count"], 0);
  EXPECT_EQ(state.bib_entry_count, 1u);
  EXPECT_EQ(state.bib_note, "Reloaded from disk.");

  // A file that went away keeps the last audit and says why.
  std::filesystem::remove(path);
  reload_bibliography(state);
  EXPECT_EQ(state.bib_entry_count, 1u);
  // Only the start is compared, because the system's reason follows it.
  EXPECT_TRUE(state.bib_note.starts_with("Not reloaded: reading bibliography " + path.string()))
      << state.bib_note;
  auto missing = read_bib_file(path.string());
  ASSERT_FALSE(missing);
  // message() gives the outermost context alone, without the cause beneath.
  EXPECT_EQ(missing.error().message(), "reading bibliography " + path.string());

  const auto dir = std::filesystem::temp_directory_path();
  auto directory = read_bib_file(dir.string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(),
            "bibliography " + dir.string() + " is a directory, not a file");
}

}  // namespace
}  // namespace tessary::desktop
