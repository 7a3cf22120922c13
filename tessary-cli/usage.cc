/*
 * Settles some command lines before the parser sees them: an empty one, a request for help, a
 * first word that names no subcommand and a leading option the app does not have. handle_usage
 * decides from argv[1], and for help from argv[2], against the subcommands and options registered
 * on the app; an empty result hands the line to the parser. An unmatched word goes through
 * nearest_command, which scores each registered name with edit_distance, and usage_error prints
 * either that suggestion or the list of names.
 */
#include "tessary-cli/usage.h"

#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tessary-base/printable.h"

namespace tessary::cli {
namespace {

constexpr int kExitUsage = 2;

// The empty filter makes CLI11 return every registered subcommand; the overload without an
// argument returns those parsed so far, which here would be none.
std::vector<std::string> command_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbouring characters, each one edit.
size_t edit_distance(const std::string& a, const std::string& b) {
  // d[i][j] is the distance between the first i bytes of a and the first j of b, so the last cell
  // is the answer.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // A swap reaches two rows back, which is why the whole table is kept. "serach" against
      // "search" costs 1 here, where two substitutions would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

int usage_error(const CLI::App& app, const std::string& problem,
                const std::optional<std::string>& suggestion) {
  std::cerr << problem << '\n';
  if (suggestion) {
    std::cerr << "Did you mean \"" << *suggestion << "\"?\n";
  } else {
    std::cerr << "Commands: " << joined(command_names(app)) << '\n';
  }
  std::cerr << "Run with --help for more information." << std::endl;
  return kExitUsage;
}

bool is_app_option(const CLI::App& app, const std::string& arg) {
  const std::string name = arg.substr(0, arg.find('='));
  for (const CLI::Option* option : app.get_options()) {
    if (option->check_name(name)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> nearest_command(const CLI::App& app, const std::string& word) {
  std::optional<std::string> best;
  size_t best_distance = 0;
  for (const std::string& name : command_names(app)) {
    const size_t distance = edit_distance(word, name);
    // The strict comparison keeps the first registered name on a tie.
    if (!best || distance < best_distance) {
      best = name;
      best_distance = distance;
    }
  }
  // One or two edits, and fewer than half the letters: "serch" is "search", "xyz" is nothing.
  if (!best || best_distance > 2 || best_distance * 2 >= std::max(word.size(), best->size())) {
    // One edit needs at least three letters in the longer word, two edits at least five.
    return std::nullopt;
  }
  return best;
}

std::optional<int> handle_usage(const CLI::App& app, int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "A command is required: " << joined(command_names(app))
              << "\nRun with --help for more information." << std::endl;
    return kExitUsage;
  }
  const std::string first = argv[1];
  if (first == "help") {
    if (argc == 2) {
      std::cout << app.help() << std::flush;
      return 0;
    }
    const std::string topic = argv[2];
    for (const CLI::App* sub : app.get_subcommands({})) {
      if (sub->check_name(topic)) {
        std::cout << sub->help(app.get_name()) << std::flush;
        return 0;
      }
    }
    return usage_error(app, "No such command: \"" + base::printable(topic) + "\"",
                       nearest_command(app, topic));
  }
  if (first.starts_with("-")) {
    // Only the first argument is judged here; whatever follows a known option is left to the
    // parser.
    if (is_app_option(app, first)) return std::nullopt;
    return usage_error(app, "Unknown option: \"" + base::printable(first) + "\"", std::nullopt);
  }
  for (const CLI::App* sub : app.get_subcommands({})) {
    if (sub->check_name(first)) return std::nullopt;
  }
  return usage_error(app, "No such command: \"" + base::printable(first) + "\"",
                     nearest_command(app, first));
}

}  // namespace tessary::cli
