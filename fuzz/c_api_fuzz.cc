// Calls the text-taking functions of the C interface with arbitrary bytes. The first byte
// picks the function; the rest is cut at its first NUL into the first and second argument
// (the C strings a foreign caller would pass). Every result must be NULL with an error
// message, or a string with an empty last error, and every JSON result must parse.
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "tessary/ffi.h"

namespace {

enum class Kind { Text, Json };

void check(char* result, Kind kind) {
  const std::string error = tessary_last_error();
  if (result == nullptr) {
    if (error.empty()) __builtin_trap();
    return;
  }
  if (!error.empty()) __builtin_trap();
  if (kind == Kind::Json && !nlohmann::json::accept(result)) __builtin_trap();
  tessary_free(result);
}

void check_int(int result) {
  const std::string error = tessary_last_error();
  if (result < -1 || result > 1 || (result == -1) == error.empty()) __builtin_trap();
}

// One in-memory store, replaced now and then so that it stays small.
tessary_store* memory_store() {
  static tessary_store* store = nullptr;
  static unsigned uses = 0;
  if (store == nullptr || ++uses % 4096 == 0) {
    tessary_store_close(store);
    store = tessary_store_memory(4);
  }
  return store;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t nul = rest.find('\0');
  const std::string a = rest.substr(0, nul);
  const std::string b = nul == std::string::npos ? std::string() : rest.substr(nul + 1).c_str();
  const char* pa = a.c_str();
  const char* pb = b.c_str();
  switch (data[0] % 20) {
    case 0:
      check(tessary_html_unescape(pa), Kind::Text);
      break;
    case 1:
      check(tessary_extract_dois(pa), Kind::Json);
      break;
    case 2:
      check(tessary_extract_youtube_ids(pa), Kind::Json);
      break;
    case 3:
      check_int(tessary_known_retracted_doi(pa));
      break;
    case 4:
      check(tessary_rank_picks(pa), Kind::Json);
      break;
    case 5:
      check(tessary_cindral_bib_audit(pa), Kind::Json);
      break;
    case 6:
      check(tessary_compute_plate_layers(pa, b.empty() ? 0 : static_cast<uint8_t>(b[0]) * 20u),
            Kind::Json);
      break;
    case 7:
      check(tessary_content_id(pa), Kind::Text);
      break;
    case 8:
      check(tessary_norm(pa), Kind::Text);
      break;
    case 9:
      check(tessary_entity_key(pa), Kind::Text);
      break;
    case 10:
      check(tessary_infer_granularity(pa, pb), Kind::Text);
      break;
    case 11:
      check(tessary_media_kind(pa), Kind::Text);
      break;
    case 12:
      check_int(tessary_is_media_file(pa));
      break;
    case 13:
      check(tessary_cite(pa, pb), Kind::Text);
      break;
    case 14:
      check(tessary_tokenize(pa), Kind::Json);
      break;
    case 15: {
      tessary_index* index = tessary_index_from_docs(pa);
      if (index == nullptr) {
        if (std::string(tessary_last_error()).empty()) __builtin_trap();
        break;
      }
      check(tessary_index_sparse(index, pb, 5), Kind::Json);
      check(tessary_index_scores(index, pb, 5), Kind::Json);
      tessary_index_free(index);
      break;
    }
    case 16:
      check(tessary_store_add_media(memory_store(), pa), Kind::Text);
      break;
    case 17:
      check(tessary_store_add_idea(memory_store(), pa, pb), Kind::Text);
      break;
    case 18:
      check(tessary_store_citation(memory_store(), pa, 12.5), Kind::Text);
      break;
    default:
      check(tessary_store_stats(memory_store()), Kind::Json);
      check(tessary_store_all_ideas(memory_store()), Kind::Json);
      break;
  }
  return 0;
}
