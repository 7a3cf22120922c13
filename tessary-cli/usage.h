#pragma once
// The command lines that the argument parser alone would answer with a bare "A subcommand
// is required": `tessary help [COMMAND]`, a first word that names no command ("serch": the
// nearest command is suggested) and an unknown option before any command ("--bogus").

#include <optional>

#include <CLI/CLI.hpp>

namespace tessary::cli {

// Handles such a command line, printing help to standard output or the problem to standard
// error, and returns the exit status (0 for help, 2 for a usage error); nothing when the
// command line is for the parser. `app` must have all its subcommands and options.
std::optional<int> handle_usage(const CLI::App& app, int argc, char** argv);

// The subcommand name nearest to `word` by edit distance (a swap of two neighbouring letters
// counts as one edit), or nothing when none is near enough to be a plausible misspelling.
std::optional<std::string> nearest_command(const CLI::App& app, const std::string& word);

}  // namespace tessary::cli
