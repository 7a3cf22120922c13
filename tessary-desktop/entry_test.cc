/*
 * Checks the command-line decisions, the quoting of path lists and the choice of a font file. The
 * command-line tests are tables, so a new rule is best covered by a new row. The font tests write
 * broken files to a directory of their own and look only at what find_font returns, since it
 * reports nothing about the candidates it skips.
 */
#include "tessary-desktop/entry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tessary::desktop {
namespace {

using Kind = LaunchMode::Kind;

// Each row gives the whole argument list, program name first, and the complete mode expected, so a
// stray path or bib also fails the row.
TEST(ChooseMode, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    LaunchMode mode;
  } cases[] = {
      {{"app"}, {Kind::Seed, "", ""}},
      {{}, {Kind::Seed, "", ""}},
      {{"app", "-v", "--verbose"}, {Kind::Seed, "", ""}},
      {{"app", "--opt", "/a", "/b"}, {Kind::Store, "/a", ""}},
      {{"app", "/a", "--self-test"}, {Kind::SelfTest, "", ""}},
      {{"app", "--self-test", "/a"}, {Kind::SelfTest, "", ""}},
      {{"app", ""}, {Kind::Store, "", ""}},
      {{"app", "-", "x y"}, {Kind::Store, "x y", ""}},
      {{"app", "--self-test=1"}, {Kind::Seed, "", ""}},
      {{"app", "--SELF-TEST"}, {Kind::Seed, "", ""}},
      {{"--self-test"}, {Kind::SelfTest, "", ""}},  // even as the program name
      {{"app", " -leading-space"}, {Kind::Store, " -leading-space", ""}},
      // The file after --bib is the bibliography, never the store.
      {{"app", "--bib", "refs.bib"}, {Kind::Seed, "", "refs.bib"}},
      {{"app", "--bib", "refs.bib", "/s"}, {Kind::Store, "/s", "refs.bib"}},
      {{"app", "/s", "--bib=my refs.bib"}, {Kind::Store, "/s", "my refs.bib"}},
      {{"app", "--bib", "--self-test"}, {Kind::SelfTest, "", ""}},
  };
  for (const auto& c : cases) {
    std::string trace;
    // The brackets keep an empty argument or a leading space visible in the failure message.
    for (const auto& a : c.args) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    EXPECT_EQ(choose_mode(c.args), c.mode);
  }
}

// A valid store path does not excuse a dangling "--bib", while a self-test request silences the
// error.
TEST(CommandLine, BibNeedsAFile) {
  const std::string kError = "--bib needs a BibTeX file after it (--bib FILE.bib)";
  const std::vector<std::vector<std::string>> bad = {
      {"app", "--bib"}, {"app", "/s", "--bib"}, {"app", "--bib="}, {"app", "--bib", ""}};
  // args.back() needs a non-empty row; keep that so when adding cases.
  for (const auto& args : bad) EXPECT_EQ(command_line_error(args), kError) << args.back();
  const std::vector<std::vector<std::string>> good = {
      {"app"}, {"app", "--bib", "a.bib", "/s"}, {"app", "--bib", "--self-test"}};
  for (const auto& args : good) EXPECT_EQ(command_line_error(args), std::nullopt);
}

TEST(DebugList, QuotesAndEscapes) {
  EXPECT_EQ(debug_list({}), "[]");
  const std::string_view paths[] = {"/a b.ttf", "C:\\W\\x.ttf", "q\"x"};
  // In the raw string the backslashes are literal: the single one in C:\W comes out doubled.
  EXPECT_EQ(debug_list(paths), R"(["/a b.ttf", "C:\\W\\x.ttf", "q\"x"])");
}

// Spells out the full text, so any change to kFontCandidates or its order has to be repeated here.
TEST(DebugList, TheWholeCandidateTable) {
  EXPECT_EQ(debug_list(kFontCandidates),
            R"(["/System/Library/Fonts/Supplemental/Arial.ttf", )"
            R"("/System/Library/Fonts/Supplemental/Arial Unicode.ttf", )"
            R"("/System/Library/Fonts/Supplemental/Verdana.ttf", "/Library/Fonts/Arial.ttf", )"
            R"("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", )"
            R"("/usr/share/fonts/TTF/DejaVuSans.ttf", )"
            R"("/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf", )"
            R"("/usr/share/fonts/liberation/LiberationSans-Regular.ttf", )"
            R"("C:\\Windows\\Fonts\\segoeui.ttf", "C:\\Windows\\Fonts\\arial.ttf"])");
}

// Gives each test its own directory, removed again afterwards.
class FindFontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("tessary-font-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Returns the path as an owned string; the tests keep it in a named variable because the
  // candidate lists hold only views of it.
  std::string write(const std::string& name, const std::string& bytes) {
    auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  std::filesystem::path dir_;
};

constexpr const char* kRealFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The one good font stands last, so success means the four bad candidates before it were passed
// over. Skipped where that font is not installed.
TEST_F(FindFontTest, SkipsMissingUnreadableAndBrokenFiles) {
  if (!std::filesystem::exists(kRealFont)) GTEST_SKIP() << "no " << kRealFont;
  const std::string junk = write("junk.ttf", "definitely not a font");
  const std::string empty = write("empty.ttf", "");
  const std::string missing = (dir_ / "missing.ttf").string();
  const std::string directory = dir_.string();
  const std::string_view list[] = {missing, directory, junk, empty, kRealFont};
  auto font = find_font(list);
  // Must be an ASSERT, as the next line reads the font out of the result.
  ASSERT_TRUE(font) << font.error().debug_string();
  EXPECT_EQ(font->family_name(), "DejaVu Sans");
}

TEST_F(FindFontTest, NoneUsable) {
  const std::string junk = write("junk.ttf", "xx");
  const std::string_view list[] = {junk, "/nonexistent/a.ttf"};
  auto font = find_font(list);
  ASSERT_FALSE(font);
  EXPECT_EQ(font.error().message(), "no usable system font found in " + debug_list(list));
  // The failures of the single candidates are not attached as causes.
  EXPECT_TRUE(font.error().causes().empty());
}

}  // namespace
}  // namespace tessary::desktop
