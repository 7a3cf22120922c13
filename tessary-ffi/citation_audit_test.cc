/*
 * Pins down the audit document from the outside: its exact form for a small bibliography, the
 * effect of store callbacks, the split into two lists, the order of entries and the digest. The
 * inputs go through the real DOI extraction and the built-in retraction list, so a change to
 * either can fail these tests as well. The callbacks are lambdas with fixed answers, so no store
 * is needed.
 */
#include "tessary-ffi/citation_audit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessary::ffi {
namespace {

using nlohmann::json;

// Holds one DOI that is absent from the built-in retraction list and one that is on it. The fixed
// digest below covers these bytes exactly, so even a change to the line break means a new expected
// value.
constexpr const char* kProbeBib =
    "@article{clean1, doi={10.1126/science.1225829}}\n"
    "@article{retracted1, doi={10.1000/retracted-canary}}";

TEST(CindralBibAuditTest, ProbeBibliographyGivesTheFixedDocument) {
  // The whole document is compared, so a field added to the audit or a new kFfiVersion has to be
  // entered here too.
  const json expected = json::parse(R"({
    "bib_sha256": "a1a8dde7252bb7b4af412a2d41b8f029a5e52eaa5cc078cda85287dd2605d305",
    "clean": [{"doi": "10.1126/science.1225829", "status": "clean_no_retraction_notice"}],
    "clean_count": 1,
    "dois_detected": 2,
    "ffi_version": "0.72.0",
    "non_arbiter": true,
    "quarantined": [{"doi": "10.1000/retracted-canary", "status": "retracted_notice_flagged"}],
    "quarantined_retracted_count": 1,
    "schema": "tessary-vintral.cindral.bib.v1"
  })");
  const json doc = cindral_bib_audit(kProbeBib);
  EXPECT_EQ(doc, expected) << doc.dump(2);
  // Comparing json objects says nothing about how the keys are written out, so the start of the
  // dumped text is checked separately. The library's default object type sorts its keys, which
  // puts "bib_sha256" before "clean". rfind() with position 0 matches only at the very start and
  // then returns 0.
  EXPECT_EQ(doc.dump().rfind(R"({"bib_sha256":"a1a8)", 0), 0u);
}

// Covers the ways a DOI can be decided. The first is not on the built-in list and is quarantined
// by its stored notice alone; the canary has no stored notice and is flagged by the list alone;
// the third has a notice that does not retract, so it stays clean but still shows that notice. It
// also has no known key, so "entry_key" is left out rather than set to null.
TEST(CindralBibAuditTest, StoredNoticesQuarantineAndEntriesNameTheirKeys) {
  AuditSources sources;
  sources.stored_notice = [](std::string_view doi) -> std::optional<StoredNotice> {
    if (doi == "10.1126/science.1225829") return StoredNotice{true, {{"kind", "Retraction"}}};
    if (doi == "10.5555/fixed") return StoredNotice{false, {{"kind", "Correction"}}};
    return std::nullopt;
  };
  sources.entry_key = [](std::string_view doi) -> std::optional<std::string> {
    if (doi == "10.1000/retracted-canary") return "retracted1";
    if (doi == "10.1126/science.1225829") return "clean1";
    return std::nullopt;
  };
  const json doc =
      cindral_bib_audit(std::string(kProbeBib) + "\n@misc{m, doi={10.5555/fixed}}", sources);
  EXPECT_EQ(doc["quarantined"], json::parse(R"([
    {"doi": "10.1126/science.1225829", "entry_key": "clean1", "notice": {"kind": "Retraction"},
     "status": "retracted_notice_flagged"},
    {"doi": "10.1000/retracted-canary", "entry_key": "retracted1",
     "status": "retracted_notice_flagged"}])"));
  EXPECT_EQ(doc["clean"], json::parse(R"([
    {"doi": "10.5555/fixed", "notice": {"kind": "Correction"}, "status": "clean_no_retraction_notice"}])"));
  EXPECT_EQ(doc["quarantined_retracted_count"], 2);
  EXPECT_EQ(cindral_bib_audit(kProbeBib, AuditSources{}), cindral_bib_audit(kProbeBib));
}

// Keeps the list's order, so that comparing the result checks the order of the entries as well as
// their presence.
std::vector<std::string> dois_of(const json& list) {
  std::vector<std::string> out;
  for (const json& entry : list) out.push_back(entry["doi"].get<std::string>());
  return out;
}

TEST(CindralBibAuditTest, Cases) {
  struct Case {
    const char* name;
    std::string bib;
    std::vector<std::string> clean, quarantined;
  };
  // The expected DOIs keep the spelling found in the text, although the retraction check ignores
  // ASCII case: the upper-case canary and the "S0140" entry are flagged yet listed as written. In
  // the ordering case the second "10.1234/b" is dropped, and each list keeps its own order of
  // appearance.
  const Case cases[] = {
      {"empty input", "", {}, {}},
      {"no DOIs", "@book{x, title={Nothing}}", {}, {}},
      {"same DOI twice is one entry",
       "@a{x, doi={10.1126/science.1225829}} @a{y, doi={10.1126/science.1225829}}",
       {"10.1126/science.1225829"},
       {}},
      {"case-differing DOIs are two entries in one list",
       "doi = {10.1000/retracted-canary}, doi = \"10.1000/RETRACTED-CANARY\"",
       {},
       {"10.1000/retracted-canary", "10.1000/RETRACTED-CANARY"}},
      {"resolver links and prefixes in fields",
       "url = {https://doi.org/10.1038/nature12968}, note = {doi:10.1234/abcd.}",
       {"10.1234/abcd"},
       {"10.1038/nature12968"}},
      {"escaped DOI is found",
       "&quot;10.1126/science.aac4716&quot;",
       {},
       {"10.1126/science.aac4716"}},
      {"order of first appearance per list",
       "10.1234/b 10.1038/nature12968 10.1234/a 10.1000/retracted-canary 10.1234/b",
       {"10.1234/b", "10.1234/a"},
       {"10.1038/nature12968", "10.1000/retracted-canary"}},
      {"a listed DOI with a parenthesised group is flagged",
       "@article{w, doi={10.1016/S0140-6736(97)11096-0}}",
       {},
       {"10.1016/S0140-6736(97)11096-0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json doc = cindral_bib_audit(c.bib);
    EXPECT_EQ(dois_of(doc["clean"]), c.clean);
    EXPECT_EQ(dois_of(doc["quarantined"]), c.quarantined);
    EXPECT_EQ(doc["clean_count"], c.clean.size());
    EXPECT_EQ(doc["quarantined_retracted_count"], c.quarantined.size());
    // Each DOI goes into exactly one of the two lists, so their lengths add up to the number
    // detected.
    EXPECT_EQ(doc["dois_detected"], c.clean.size() + c.quarantined.size());
    for (const json& e : doc["clean"]) EXPECT_EQ(e["status"], "clean_no_retraction_notice");
    for (const json& e : doc["quarantined"]) EXPECT_EQ(e["status"], "retracted_notice_flagged");
  }
}

TEST(CindralBibAuditTest, LargeBibliographyKeepsFirstAppearanceOrder) {
  std::string bib;
  std::vector<std::string> expected;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 600; ++i) {
      // 7919 and 600 share no factor, so i * 7919 % 600 takes each value from 0 to 599 once, in
      // the scattered order 0, 119, 238 and so on. Sorted output would therefore not match the
      // expected order.
      const std::string doi = "10.5555/entry-" + std::to_string((i * 7919) % 600);
      // The second round repeats the same 600 DOIs and must add nothing.
      if (round == 0) expected.push_back(doi);
      bib += "@article{e" + std::to_string(i) + ",\n  doi = {" + doi + "},\n}\n";
    }
  }
  bib += "@article{r, doi = {10.1126/science.aac4716}}\n";
  const json doc = cindral_bib_audit(bib);
  EXPECT_EQ(dois_of(doc["clean"]), expected);
  // The 600 distinct entries plus the one retracted DOI appended after the loops.
  EXPECT_EQ(doc["dois_detected"], 601);
  EXPECT_EQ(doc["quarantined_retracted_count"], 1);
}

TEST(CindralBibAuditTest, DigestIsOverTheRawBytes) {
  EXPECT_EQ(cindral_bib_audit("")["bib_sha256"],
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The escaped and the plain spelling find the same DOI but seal different bytes.
  const json escaped = cindral_bib_audit("doi&#x3A;10.1234/x");
  const json plain = cindral_bib_audit("doi:10.1234/x");
  EXPECT_EQ(escaped["clean"], plain["clean"]);
  EXPECT_NE(escaped["bib_sha256"], plain["bib_sha256"]);
  // One more byte of white space: same counts, new digest.
  const json spaced = cindral_bib_audit(std::string(kProbeBib) + " ");
  // The added space lies outside both DOIs, so extraction is unaffected and only the digest
  // changes.
  EXPECT_EQ(spaced["dois_detected"], 2);
  EXPECT_NE(spaced["bib_sha256"], cindral_bib_audit(kProbeBib)["bib_sha256"]);
}

}  // namespace
}  // namespace tessary::ffi
