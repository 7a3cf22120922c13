// BibTeX import against JSON Lines ingest of comparable records, both into a fresh durable
// store: a generated library of N entries (accents, macros, crossrefs, several DOIs, names
// in both orders) is read, planned and written as works and authors; the same N records as
// ideas (title as statement, authors as quote, first author as speaker; one media item per
// 100 ideas) are parsed and written as `tessary ingest` does. Rounds alternate the order of
// the two contenders; the median of each is reported as records per second, with the ratio.
// Needs no corpus.
//
//   import_bench [ENTRIES] [ROUNDS]      defaults 10000 and 5

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessary-import/bib_import.h"
#include "tessary-import/bibtex_reader.h"
#include "tessary-import/jsonl_ingest.h"
#include "tessary-store/tessary_store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tessary::store;
using namespace tessary::import;

namespace {

// Names and title words carry TeX accents, braces and a multi-word surname, so the BibTeX text is
// more than plain ASCII words. The JSON Lines records take the same spellings unchanged.
const char* kGiven[] = {"J{\\\"o}rg", "{\\'E}mile", "Tam", "Ana",
                        "Piet",       "Chen",       "Ola", "Zo{\\\"e}"};
const char* kFamily[] = {"M{\\\"u}ller",   "Oduya", "van der Berg",  "Zola",
                         "Dvo\\v{r}\\'ak", "Smith", "Garc{\\'\\i}a", "{\\O}stergaard"};
const char* kWords[] = {"dual",    "rail",      "logic",   "gates",      "thermal",
                        "noise",   "bounds",    "memory",  "reversible", "computing",
                        "erasure", "cost",      "quantum", "{DNA}",      "repair",
                        "in",      "{E. coli}", "fast",    "barrier",    "tests"};

// The same n records in two forms, built together by generate() so that both contenders work on
// matching titles and authors.
struct Corpus {
  std::string bibtex;
  std::string jsonl;
};

// The fixed seed makes the text depend on n alone, so runs with equal n measure the same input.
// Each draw advances the one generator, so adding or reordering a pick changes everything
// generated after it.
Corpus generate(size_t n) {
  std::mt19937_64 rng(20261220);
  auto pick = [&](auto& list) { return list[rng() % std::size(list)]; };
  Corpus c;
  // Defines the macro that every article's journal field names; the # joins the two strings into
  // "Journal of Imaginary Electronics".
  c.bibtex = "@string{jie = \"Journal of \" # \"Imaginary Electronics\"}\n";
  // One proceedings entry per started hundred, plus a spare when n is a multiple of 100, so that
  // crossref proc(i / 100) has a target for every i. With n = 250 these are proc0 to proc2, and
  // the last article, 249, needs proc2.
  for (size_t p = 0; p < n / 100 + 1; ++p) {
    c.bibtex += "@proceedings{proc" + std::to_string(p) + ", title = {Proceedings " +
                std::to_string(p) + "}, year = {" + std::to_string(1990 + p % 35) + "}}\n";
  }
  for (size_t i = 0; i < n; ++i) {
    std::string title, authors_plain, first_plain;
    const size_t words = 5 + rng() % 8;
    for (size_t w = 0; w < words; ++w) title += std::string(w ? " " : "") + pick(kWords);
    std::string authors;
    const size_t count = 1 + rng() % 4;
    for (size_t a = 0; a < count; ++a) {
      const std::string given = pick(kGiven), family = pick(kFamily);
      // About half the names are written "family, given" and the rest "given family"; the plain
      // list always uses the second order, separated by semicolons.
      authors += (a ? " and " : "") + (rng() % 2 ? family + ", " + given : given + " " + family);
      authors_plain += (a ? "; " : "") + given + " " + family;
      if (a == 0) first_plain = given + " " + family;
    }
    const std::string key = "key" + std::to_string(i);
    // The index at the end keeps the DOIs distinct even when the random prefix repeats.
    const std::string doi =
        "10." + std::to_string(1000 + rng() % 9000) + "/gen." + std::to_string(i);
    // Entry shape varies with i. Every seventh holds two DOIs, one as a URL and one ending in .v2;
    // every third has a crossref in place of its own year. Entry 21 has both, entry 22 a single
    // DOI and the year 2019.
    c.bibtex +=
        "@article{" + key + ",\n  author = {" + authors + "},\n  title = {" + title +
        "},\n  journal = jie,\n  month = " + (rng() % 2 ? "jan" : "{May}") + ",\n  doi = {" +
        (i % 7 == 0 ? "https://doi.org/" + doi + ", " + doi + ".v2" : doi) + "},\n" +
        (i % 3 == 0 ? "  crossref = {proc" + std::to_string(i / 100) + "}\n" : "  year = 2019\n") +
        "}\n\n";
    // The media line is written before the first idea that refers to it: i = 200 emits bench:2,
    // which ideas 200 to 299 then use.
    if (i % 100 == 0) {
      c.jsonl += nlohmann::json({{"type", "media"},
                                 {"id", "bench:" + std::to_string(i / 100)},
                                 {"platform", "bench"},
                                 {"kind", "document"},
                                 {"url", "https://example.org/" + std::to_string(i / 100)},
                                 {"title", "Volume " + std::to_string(i / 100)}})
                     .dump() +
                 "\n";
    }
    c.jsonl += nlohmann::json({{"type", "idea"},
                               {"media_id", "bench:" + std::to_string(i / 100)},
                               {"statement", title},
                               {"quote", authors_plain},
                               {"speaker", first_plain},
                               {"t_start", static_cast<double>(i % 100)}})
                   .dump() +
               "\n";
  }
  return c;
}

// Returns a path with nothing at it; the directory itself is not created here. The process id
// keeps simultaneous runs apart, and the removal clears what an earlier round under the same name
// may have left.
fs::path fresh_dir(const char* name) {
  fs::path dir =
      fs::temp_directory_path() / ("tessary-import-bench-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(dir);
  return dir;
}

double run_bib(const std::string& text, size_t expect) {
  const fs::path dir = fresh_dir("bib");
  const auto t0 = Clock::now();
  const BibImportPlan plan = plan_bib_import(read_bibtex(text), "bench.bib");
  auto store = std::move(*TessaryStore::open(dir));
  const BibImportCounts counts = apply_bib_import(*store, plan).value();
  // Destroys the store before the clock is read, so that the cost of closing it counts;
  // run_ingest() does the same.
  store.reset();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  // A shortfall is only reported and the time still counts. More than expect is accepted, since
  // the text also holds the proceedings entries.
  if (counts.works < expect)
    std::fprintf(stderr, "import_bench: only %zu works\n", size_t(counts.works));
  fs::remove_all(dir);
  return s;
}

// Parses all lines into memory before opening the store, as run_bib() plans its whole import
// first.
double run_ingest(const std::string& text) {
  const fs::path dir = fresh_dir("jsonl");
  const auto t0 = Clock::now();
  std::vector<JsonlItem> items;
  size_t start = 0;
  while (start < text.size()) {
    // Relies on the newline that generate() puts after every record, the last included: end is
    // then always a real position, and end + 1 either starts the next line or equals the size and
    // stops the loop.
    const size_t end = text.find('\n', start);
    auto item = parse_jsonl_line(std::string_view(text).substr(start, end - start));
    if (!item) std::abort();
    items.push_back(std::move(*item));
    start = end + 1;
  }
  auto store = std::move(*TessaryStore::open(dir));
  for (const JsonlItem& item : items) apply_jsonl_item(*store, item).value();
  store.reset();
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  fs::remove_all(dir);
  return s;
}

// Takes a copy, so sorting leaves the caller's round order alone. An even count gives the upper of
// the two middle values, v[2] of four; v must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // Generated once, outside the timed runs, so all rounds read identical text.
  const Corpus corpus = generate(n);
  std::vector<double> bib, ingest;
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      bib.push_back(run_bib(corpus.bibtex, n));
      ingest.push_back(run_ingest(corpus.jsonl));
    } else {
      ingest.push_back(run_ingest(corpus.jsonl));
      bib.push_back(run_bib(corpus.bibtex, n));
    }
  }
  // Only the n articles count, though the time also covers the proceedings; likewise the media
  // lines below. With n = 10000, a median of 0.5 s gives 20000 per second.
  const double bib_rate = static_cast<double>(n) / median(bib);
  const double ingest_rate = static_cast<double>(n) / median(ingest);
  std::printf("entries %zu, rounds %d (order alternating), BibTeX %.1f KiB, JSON Lines %.1f KiB\n",
              n, rounds, corpus.bibtex.size() / 1024.0, corpus.jsonl.size() / 1024.0);
  std::printf("import-bib  median %.3f s  %9.0f works/s\n", median(bib), bib_rate);
  std::printf("ingest      median %.3f s  %9.0f ideas/s\n", median(ingest), ingest_rate);
  // Above 1 means the BibTeX import handled more records per second than the ingest.
  std::printf("ratio import-bib / ingest: %.2f\n", bib_rate / ingest_rate);
  return 0;
}
