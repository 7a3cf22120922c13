#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ostrune/wal_entry.h"
#include "ostrune/wal_reader.h"
#include "tessary-cli/commands.h"
#include "tessary-import/jsonl_ingest.h"
#include "tessary-store/store_testing.h"
#include "tessary-store/tessary_store.h"

namespace tessary::cli {
namespace {

using store::testing::TempDir;

// Lines of every sort the reader meets: plain ones, escapes and other scripts, numbers of
// each form, lines only the general parser takes ("segments", "extra"), blank lines, an idea
// written twice, entities repeated, blank or shared between ideas.
const char* const kCorpus[] = {
    R"({"type":"media","id":"deb:zstd","platform":"debian","url":"https://x/zstd","kind":"video","title":"zstd","uploader":"Team","upload_date":"2026-11-15","native_language":"en","license":"unknown"})",
    R"({"type":"idea","media_id":"deb:zstd","statement":"Fast \"lossless\" compression","quote":"  Zstandard is a fast compression algorithm  ","speaker":"Team","t_start":12,"entities":["utils","zstd","utils"," "]})",
    R"({"type":"idea","media_id":"deb:zstd","statement":"Fast \"lossless\" compression","quote":"other","t_start":12,"entities":["zstd","archives"]})",
    "",
    R"({"type":"media","id":"deb:caf\u00e9","platform":"debian","url":"https://x/caf\u00e9","kind":"document","duration_s":-0,"segments":[{"text":"Seite eins","t_start":0},{"text":"zwei","speaker":null}],"extra":{"pages":[1,2]}})",
    "{\"type\":\"idea\",\"media_id\":\"deb:caf\xc3\xa9\",\"statement\":"
    "\"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e \\ud83d\\ude00 "
    "tab\\tline\\n\",\"t_start\":1.5e1,\"t_end\":-3,\"confidence\":1}",
    R"( { "type" : "idea" , "media_id" : "deb:zstd" , "statement" : "" , "quote" : "  only a quote " , "t_start" : -0.0 , "t_end" : 99999999999999999999 } )",
    R"({"type":"idea","media_id":"deb:zstd","statement":"shares an entity","entities":["Zstd"],"visual":null,"entity_type":"tool","kind":"claim","channel":"text","source":"doc"})",
    R"({"type":"media","id":"deb:empty","platform":"p","url":"u"})",
    R"({"type":"idea","media_id":"deb:empty","statement":"a \u0000 b \/ c","t_start":0.1})",
};

std::vector<std::pair<uint64_t, ostrune::WalEntry>> log_records(const std::filesystem::path& dir) {
  std::vector<std::pair<uint64_t, ostrune::WalEntry>> records;
  auto scanned = ostrune::scan_frames(dir / "ostrune.wal", [&](uint64_t lsn, auto payload) {
    auto entry = ostrune::decode_wal_entry(payload);
    if (!entry) return false;
    // The date of writing is the only field that two runs may give differently.
    if (auto* node = std::get_if<ostrune::WalEntry::InsertNode>(&entry->record)) {
      node->props.map().erase("tx_in");
    }
    records.emplace_back(lsn, std::move(*entry));
    return true;
  });
  EXPECT_TRUE(scanned && scanned->valid_len == scanned->file_len);
  return records;
}

class IngestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream out(dir_ / "corpus.jsonl", std::ios::binary);
    for (const char* line : kCorpus) out << line << '\n';
  }
  std::string ingest(const std::string& store) {
    std::ostringstream out;
    auto done = run_ingest({(dir_ / store).string(), (dir_ / "corpus.jsonl").string()}, out);
    EXPECT_TRUE(done) << done.error().to_string();
    return out.str();
  }
  TempDir dir_;
};

// The store the tool writes holds the records of the plainest way of writing the same lines:
// a JSON value per line, its fields read, and add_media or add_idea, in file order.
TEST_F(IngestTest, WritesTheRecordsOfLineByLineWrites) {
  const std::string report = ingest("tool");
  EXPECT_NE(report.find(": 3 media (3 new), 6 ideas (5 new) in "), std::string::npos) << report;
  {
    auto reference = store::TessaryStore::open(dir_ / "reference");
    ASSERT_TRUE(reference);
    for (const char* line : kCorpus) {
      if (*line == '\0') continue;
      auto item = import::parse_jsonl_value(nlohmann::json::parse(line));
      ASSERT_TRUE(item) << line;
      import::apply_jsonl_item(**reference, *item).value();
    }
  }
  const auto written = log_records(dir_ / "tool");
  const auto expected = log_records(dir_ / "reference");
  ASSERT_EQ(written.size(), expected.size());
  for (size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(written[i].first, expected[i].first);
    EXPECT_TRUE(written[i].second == expected[i].second);
  }
}

// A second ingest of the same file finds everything known and writes nothing.
TEST_F(IngestTest, AgainAddsNothing) {
  ingest("store");
  const auto size = std::filesystem::file_size(dir_ / "store" / "ostrune.wal");
  const std::string report = ingest("store");
  EXPECT_NE(report.find(": 3 media (0 new), 6 ideas (0 new) in "), std::string::npos) << report;
  EXPECT_EQ(std::filesystem::file_size(dir_ / "store" / "ostrune.wal"), size);
}

}  // namespace
}  // namespace tessary::cli
