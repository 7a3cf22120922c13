/*
 * Finds BibTeX entries by counting brackets, lists the entry keys behind each DOI and reloads the
 * user's file into the view state. entries() does the scanning for both entries_by_doi() and
 * entry_count(), so they agree on what an entry is.
 */
#include "tessary-desktop/bib_file.h"

#include <cctype>
#include <filesystem>

#include "tessary-base/fs.h"
#include "tessary-desktop/view_state.h"
#include "tessary-ffi/identifiers.h"

namespace tessary::desktop {
namespace {

struct Entry {
  std::string key;
  // A view into the scanned text, which has to outlive the entry.
  std::string_view body;
};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::vector<Entry> entries(std::string_view text) {
  std::vector<Entry> out;
  std::size_t pos = 0;
  while ((pos = text.find('@', pos)) != std::string_view::npos) {
    std::size_t i = pos + 1;
    const std::size_t type_start = i;
    while (i < text.size() && std::isalpha(static_cast<unsigned char>(text[i]))) ++i;
    std::string type(text.substr(type_start, i - type_start));
    for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    while (i < text.size() && is_space(text[i])) ++i;
    if (type.empty() || i >= text.size() || (text[i] != '{' && text[i] != '(')) {
      // Not a head, as in a mail address outside an entry: go on just past this '@'.
      pos = pos + 1;
      continue;
    }
    const char open = text[i];
    const char close = open == '{' ? '}' : ')';
    // The body runs to the bracket that closes the entry; braces nest inside it.
    std::size_t end = i + 1;
    // In a brace entry parentheses are plain text; in a parenthesis entry braces count as well.
    int depth = 1;
    for (; end < text.size() && depth > 0; ++end) {
      if (text[end] == open)
        ++depth;
      else if (text[end] == close)
        --depth;
      else if (open == '(' && text[end] == '{')
        ++depth;
      else if (open == '(' && text[end] == '}')
        --depth;
    }
    // end is one past the closing bracket, so the body of "@misc{a,b}" is "a,b}". An unclosed
    // entry runs to the end of the text.
    const std::string_view body = text.substr(i + 1, end - (i + 1));
    // Resuming behind the body keeps an '@' inside a field from starting an entry.
    pos = end;
    if (type == "comment" || type == "string" || type == "preamble") continue;
    const std::size_t comma = body.find(',');
    // Without a comma the key is empty and the entry is skipped, so comma + 1 below always has a
    // real position.
    std::string_view key = body.substr(0, comma == std::string_view::npos ? 0 : comma);
    while (!key.empty() && is_space(key.front())) key.remove_prefix(1);
    while (!key.empty() && is_space(key.back())) key.remove_suffix(1);
    if (key.empty()) continue;
    out.push_back(Entry{std::string(key), body.substr(comma + 1)});
  }
  return out;
}

}  // namespace

DoiEntries entries_by_doi(std::string_view bib_text) {
  DoiEntries out;
  for (const Entry& entry : entries(bib_text)) {
    for (const std::string& doi : ffi::extract_dois(entry.body)) {
      std::vector<std::string>& keys = out[doi];
      // Entries come one after another, so comparing with the last key is enough to list an entry
      // once when it repeats a DOI.
      if (keys.empty() || keys.back() != entry.key) keys.push_back(entry.key);
    }
  }
  return out;
}

std::size_t entry_count(std::string_view bib_text) {
  return entries(bib_text).size();
}

tessary::base::Result<std::string> read_bib_file(const std::string& path) {
  std::error_code ec;
  // With ec this returns false instead of throwing for a missing path, and read_file() then
  // reports the reason.
  if (std::filesystem::is_directory(path, ec)) {
    return std::unexpected(
        tessary::base::Error("bibliography " + path + " is a directory, not a file"));
  }
  auto bytes = tessary::base::fs::read_file(path, tessary::base::fs::Links::Followed);
  if (!bytes)
    return std::unexpected(std::move(bytes.error()).context("reading bibliography " + path));
  return std::string(bytes->begin(), bytes->end());
}

void reload_bibliography(ViewState& state) {
  if (state.bib_path.empty()) return;
  auto text = read_bib_file(state.bib_path);
  if (!text) {
    state.bib_note = "Not reloaded: " + text.error().to_string();
    return;
  }
  state.use_bibliography(state.bib_path, std::move(*text));
  state.bib_note = "Reloaded from disk.";
}

}  // namespace tessary::desktop
