/*
 * Builds two fixed sets of sample data: idea documents keyed by their source, and discussion
 * comments whose text contains video links. Two helpers assemble those links from shared host
 * constants, so the texts do not repeat a host name. The video ids tie the sets together: each
 * linked id also appears in a document as "youtube:" plus the id. Nothing is cached, so each call
 * builds a new vector that the caller owns.
 */
#include "tessary-ffi/seed_corpus.h"

#include <string>

#include "tessary-core/hosts.h"

namespace tessary::ffi {

namespace {

// The id is appended as it stands, without URL encoding, which suits ids made of letters, digits,
// "-" and "_". The explicit std::string conversions are needed because + does not join a string
// and a string_view before C++26.
std::string watch_link(std::string_view video) {
  return "https://" + std::string(core::hosts::kVideoWatchHost) + "/watch?v=" + std::string(video);
}

// Here the id is the path itself instead of the value of v, so the comment texts contain two
// shapes of link.
std::string short_link(std::string_view video) {
  return "https://" + std::string(core::hosts::kVideoShortHost) + "/" + std::string(video);
}

}  // namespace

std::vector<core::IdeaDoc> bundled_seed_docs() {
  // Values are matched by position. Adjacent literals join without a space, so an English piece
  // that continues on the next line ends with its own. The last value of the RRAM, TH22 and Cas9
  // entries equals talk_t_sec in kPlates for the same video (642, 418 and 895), so keep them in
  // step.
  return {
      {"seed-trevant-llm-os", "youtube:zjkBMFhNj_g",
       "Large language models act as the kernel process of an emerging operating system "
       "coordinating memory, tools, and verification.",
       "You can think of the LLM as the kernel process of a new kind of operating system — "
       "context window is RAM, tools are syscalls.",
       "Milo Trevant", 1120.0},
      // The statement names the principle so that a search for "Landauer" finds it.
      {"seed-landauer-bound", "youtube:kCc8FmEb1nY",
       "Landauer's principle: every logically irreversible bit erasure dissipates at least "
       "k_B T ln 2 thermal energy at ambient temperature.",
       "At 300 K, erasing one bit of entropy unconditionally costs at least 2.87 zJ — "
       "metrology must measure heat, never guess it.",
       "Edda Marquel / 40nm RRAM Seminar", 642.0},
      {"seed-ncl-th22", "youtube:aircAruvnKk",
       "Dual-rail Null-Convention Logic TH22 hysteresis gates complete asynchronously without a "
       "global clock tree.",
       "With explicit DATA0, DATA1, and NULL rails, delay-insensitive completion detection "
       "removes clock-tree skew across liquid substrates.",
       "Tessary Silicon Workshop", 418.0},
      {"seed-crispr-rloop", "youtube:2pp17E4E-O8",
       "Cas9 PAM recognition triggers directional R-loop unwinding before HNH and RuvC nuclease "
       "cleavage.",
       "PAM binding at 5'-NGG-3' seeds guide-RNA heteroduplex propagation and locks the "
       "conformational checkpoint before strand scission.",
       "Petra Holm / Structural Biology Lecture", 895.0},
      {"seed-cjk-quantum", "openalex:W4390012345",
       "量子誤り訂正符号 (qLDPC / surface code) "
       "による超伝導量子ビットの論理誤り率低減とシンドローム復号.",
       "量子誤り訂正におけるシンドローム測定は極低温希釈冷凍機と常温制御系の双方の熱力学コストを含"
       "めて評価する必要がある。",
       "Tokyo / Tsukuba QEC Colloquium", 315.0},
      {"seed-cindral-retraction", "crossref:retraction-watch",
       "cindral screens uploaded BibTeX citations against Retraction Watch and Crossref notices "
       "so zombie citations are quarantined.",
       "Citation integrity audits flag retracted DOIs deterministically without ever declaring a "
       "paper true or false — non_arbiter remains true.",
       "Alexandria Reference Library", 184.0},
  };
}

// The first two comments link the same video in the two shapes and carry the same DOI, so neither
// the video nor the DOI identifies a comment. The last one has std::nullopt in place of a DOI.
std::vector<DiscourseCommentInput> bundled_seed_comments() {
  // The "18:40" in the first text is 18 * 60 + 40 = 1120 seconds, the last value of the document
  // for that video. Adjacent literals join before + is applied, so the pieces after a link form
  // one operand.
  return {
      {"41289011", "dang_observer", "2026-10-14",
       "Show HN: Intro to Large Language Models (timestamped walkthrough)",
       "Clear mental model starting at " + watch_link("zjkBMFhNj_g") +
           " — specifically the tool-use syscalls analogy around 18:40 holds up well.",
       "10.48550/arXiv.2303.08774", "AI Systems"},
      {"41289099", "systems_reader", "2026-10-15", "Minimal Agent Context & Verification Talk",
       "Seconding " + short_link("zjkBMFhNj_g") +
           " — caveat: treat retrieval provenance checks separately from unconstrained "
           "generation.",
       "10.48550/arXiv.2303.08774", "AI Systems"},
      {"41289150", "crispr_bench", "2026-10-18", "Genome Engineering Mechanisms Lecture",
       "Great mechanistic breakdown of PAM recognition and R-loop lock-in: " +
           watch_link("2pp17E4E-O8") + " — helpful primary figures.",
       "10.1126/science.1225829", "Biology"},
      {"41289220", "quantum_metrol", "2026-11-02",
       "Why Sub-Landauer Claims Fail Ambient Thermal Budgets",
       "Worth watching the thermodynamics lecture at " + watch_link("kCc8FmEb1nY") +
           " — caveat: ignore benchmark papers that omit Carnot cryo power.",
       "10.1147/rd.53.0183", "Physics & Silicon"},
      {"41289310", "maker_bench", "2026-11-11", "Formal Logic & Asynchronous Silicon Completion",
       "Step-by-step asynchronous gate walkthrough at " + watch_link("aircAruvnKk") +
           " explains dual-rail NULL transitions cleanly.",
       std::nullopt, "Hardware & Formal"},
  };
}

}  // namespace tessary::ffi
