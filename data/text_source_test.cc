#include "data/text_source.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/test_support.h"

namespace vld {
namespace {

using testing::TempDir;

struct Line {
  std::string text, terminator;
  friend bool operator==(const Line&, const Line&) = default;
};

std::vector<Line> ReadLines(TTextSourceReader& reader) {
  std::vector<Line> lines;
  Line line;
  while (reader.ReadLine(line.text, line.terminator)) lines.push_back(line);
  return lines;
}

// The reader keeps its block between files: a small file first, then one longer than a block
// whose CR LF straddles the end of the first block.
TEST(TextSourceReaderTest, ReopenedOnALargerFileReadsLinesAcrossTheBlockEnd) {
  TempDir dir;
  testing::WriteFile(dir.File("klein.txt"), "a\r\nb");
  TTextSourceReader reader;
  reader.Open(dir.File("klein.txt"));
  EXPECT_EQ(ReadLines(reader), (std::vector<Line>{{"a", "\r\n"}, {"b", ""}}));
  reader.Close();

  const std::string first((1 << 20) - 1, 'x');
  testing::WriteFile(dir.File("gross.txt"), first + "\r\nzweite\rdritte");
  reader.Open(dir.File("gross.txt"));
  const std::vector<Line> expected = {{first, "\r\n"}, {"zweite", "\r"}, {"dritte", ""}};
  EXPECT_EQ(ReadLines(reader), expected);
  EXPECT_EQ(reader.LineNumber(), 3);
  reader.Rewind();
  EXPECT_EQ(ReadLines(reader), expected);
  reader.Close();
}

// Lines of every length with every terminator, over several blocks, some runs of CR alone or
// of LF alone and some lines longer than a block: the reader gives what a plain split gives.
TEST(TextSourceReaderTest, MixedTerminatorsOverManyBlocksSplitAsWritten) {
  std::mt19937 rng(20261212);
  const char* terminators[] = {"\r\n", "\n", "\r"};
  std::string file;
  std::vector<Line> expected;
  while (file.size() < (5u << 20)) {
    const int kind = static_cast<int>(rng() % 3);
    const int run = 1 + static_cast<int>(rng() % 2000);  // lines with the same terminator
    for (int i = 0; i < run; ++i) {
      std::size_t length = rng() % 50 == 0 ? rng() % (3u << 20) : rng() % 90;
      // An empty line ended by LF right after a CR would make a CR LF.
      if (length == 0 && kind == 1 && !expected.empty() && expected.back().terminator == "\r") {
        length = 1;
      }
      Line line{std::string(length, static_cast<char>('a' + rng() % 26)), terminators[kind]};
      file += line.text + line.terminator;
      expected.push_back(line);
    }
  }
  // The file ends without a line break, after a character.
  file.resize(file.size() - expected.back().terminator.size());
  file += 'z';
  expected.back().text += 'z';
  expected.back().terminator = "";
  TempDir dir;
  testing::WriteFile(dir.File("gemischt.txt"), file);
  TTextSourceReader reader;
  reader.Open(dir.File("gemischt.txt"));
  const std::vector<Line> lines = ReadLines(reader);
  ASSERT_EQ(lines.size(), expected.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ASSERT_EQ(lines[i], expected[i]) << "line " << i + 1;
  }
  EXPECT_EQ(reader.LineNumber(), static_cast<std::int64_t>(expected.size()));
}

// Every line valid UTF-8, checked line by line as the reader hands them out.
CodePage CodePageByLines(const std::string& fileName) {
  TTextSourceReader reader;
  reader.Open(fileName);
  if (reader.HasByteOrderMark()) return CodePage::kUtf8;
  std::string line, terminator;
  while (reader.ReadLine(line, terminator)) {
    if (!IsValidUtf8(line)) return CodePage::k1252;
  }
  return CodePage::kUtf8;
}

// The code page of a file is decided over blocks of the file: a sequence that starts in the
// last bytes of one block and ends in the next (or is cut off there, or is followed by a line
// break) is judged as the lines judge it, for every place around the end of the first block.
TEST(DetectTextCodePageTest, SequencesAroundTheBlockEndAreJudgedAsTheLinesJudgeThem) {
  const std::vector<std::string> pieces = {
      "\xC3\xA4",       "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3",     "\xE2\x82",
      "\xC3\nA",        "\xA4",         "\xF8\x88\x80\x80", "\xE4\r\n", "\xC3\xA4\xC3\xA4",
      "\xF0\x9F\x98\n", "\xED\xA0\x80", "\xC0\xAF"};
  constexpr std::size_t kBlock = 1 << 20;
  TempDir dir;
  int utf8 = 0, windows = 0;
  for (const std::string& piece : pieces) {
    for (std::size_t start = kBlock - 5; start <= kBlock + 1; ++start) {
      std::string text(start, 'a');
      for (std::size_t i = 80; i < start; i += 81) text[i] = '\n';
      text += piece;
      text += "\r\nEnde";
      const std::string file = dir.File("probe.txt");
      testing::WriteFile(file, text);
      const CodePage expected = CodePageByLines(file);
      ASSERT_EQ(DetectTextCodePage(file), expected)
          << "piece of " << piece.size() << " bytes at " << start;
      (expected == CodePage::kUtf8 ? utf8 : windows) += 1;
    }
  }
  EXPECT_GT(utf8, 0);
  EXPECT_GT(windows, 0);
}

TEST(DetectTextCodePageTest, LongRunsWithoutAsciiAndSmallFiles) {
  struct Case {
    std::string text;
    CodePage expected;
  };
  std::string umlauts;
  while (umlauts.size() < (5u << 19)) umlauts += "\xC3\xA4\xC3\xB6\xE2\x82\xAC";
  const std::vector<Case> cases = {
      {"", CodePage::kUtf8},
      {"M\xFCller", CodePage::k1252},
      {"M\xC3\xBCller\n", CodePage::kUtf8},
      {"\xEF\xBB\xBFM\xFCller", CodePage::kUtf8},  // the byte-order mark decides
      {umlauts, CodePage::kUtf8},
      {umlauts + "\xFC", CodePage::k1252},
      {"\xFC" + umlauts, CodePage::k1252},
  };
  TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string file = dir.File("fall.txt");
    testing::WriteFile(file, cases[i].text);
    EXPECT_EQ(DetectTextCodePage(file), cases[i].expected) << "case " << i;
    EXPECT_EQ(CodePageByLines(file), cases[i].expected) << "case " << i;
  }
}

}  // namespace
}  // namespace vld
