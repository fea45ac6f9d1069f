/*
 * Tests the table-driven text normaliser by building table contents by hand or at random, encoding
 * them, and loading the image either directly or from a temporary file. Expected outputs come from
 * hand traces or from a byte-by-byte reference transducer in this file. The load tests check that
 * malformed files yield the German "not a table" or "wrong version" message, and that the version
 * message wins even when the shape is also bad.
 */
#include "matching/norm.h"

#include <gtest/gtest.h>

#include <random>

#include "matching/table_test_util.h"
#include "platform/errors.h"
#include "platform/fatal.h"

namespace vld {
namespace {

using testing::TempFolder;

// A table with T1 and T2 all zeros: every byte b is its own class b % 64 (never the end
// class 1, which takes 0 instead), and state s writes 'A' + s % 26.
NormTableContents ZeroTable() {
  NormTableContents t;
  // Class 1 is kept free because the end of text is read as class 1, and a pending state 1 writes
  // nothing, so a byte in class 1 would vanish from the output.
  for (int b = 0; b < 256; ++b) t.classes[b] = static_cast<std::uint8_t>(b % 64 == 1 ? 0 : b % 64);
  for (int s = 0; s < 64; ++s) t.outputs[s] = static_cast<std::uint8_t>('A' + s % 26);
  for (int b = 0; b < 256; ++b) t.compare[b] = static_cast<std::uint8_t>(b);
  return t;
}

// EXPECT rather than ASSERT, so a table that fails its header checks still reports the output
// mismatch as well.
std::string Normalize(const NormTableContents& contents, std::string_view text) {
  const TNormalizer table(contents.Encode());
  EXPECT_TRUE(table.IsTable());
  EXPECT_TRUE(table.VersionOk());
  return table.Normalized(text);
}

// A random table that passes the load checks: classes below 64, |t| <= 63, T2 values inside
// the table or retractions, T2[0][2] a row.
NormTableContents RandomValidTable(std::mt19937& rng) {
  NormTableContents t;
  std::uniform_int_distribution<int> byte(0, 255), cls(0, 63), move(-63, 63);
  for (auto& c : t.classes) c = static_cast<std::uint8_t>(cls(rng));
  for (auto& o : t.outputs) o = static_cast<std::uint8_t>(byte(rng));
  for (auto& c : t.compare) c = static_cast<std::uint8_t>(byte(rng));
  // Moves stay within -63..63; the load checks reject 64, -64 and -128.
  for (auto& e : t.t1) e = static_cast<std::int8_t>(move(rng));
  const int r = std::uniform_int_distribution<int>(0, 200)(rng);
  // Between 1 and 201 rows; 201 is the largest row count the load checks accept.
  t.t2.assign(static_cast<std::size_t>(r) + 1, {});
  std::uniform_int_distribution<int> row(0, r), retraction(201, 255), coin(0, 3);
  for (auto& line : t.t2) {
    // About one value in four is a retraction (201..255); the rest name an existing row.
    for (auto& v : line) v = static_cast<std::uint8_t>(coin(rng) == 0 ? retraction(rng) : row(rng));
  }
  // The replacement row after a retraction must be a real row, never a retraction, or the load
  // check fails.
  t.t2[0][2] = static_cast<std::uint8_t>(row(rng));
  return t;
}

TEST(NormalizerTest, ZeroTableMapsEveryByteToItsClassOutputAndKeepsTheLength) {
  const NormTableContents t = ZeroTable();
  struct Case {
    std::string text;
  } cases[] = {{"x"}, {"Meier"}, {"ab cd!?"}, {std::string("\0\x80\xff", 3)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string expected;
    // With all-zero T1 and T2 each byte is written as the output of its class, e.g. 'x' (120) has
    // class 56 and writes 'A' + 56 % 26 = 'E'.
    for (unsigned char b : c.text) expected.push_back(static_cast<char>(t.outputs[t.classes[b]]));
    EXPECT_EQ(Normalize(t, c.text), expected);
  }
}

TEST(NormalizerTest, EmptyTextStaysEmptyWhateverTheEndTransition) {
  NormTableContents t = ZeroTable();
  for (int move : {0, -5, 5}) {
    SCOPED_TRACE(move);
    // T1(1, 1) is the end-of-text move from the start state; 0, -5 and 5 cover the writing,
    // renaming and absorbing branches, and none of them has a pending symbol to write.
    t.T1(1, 1) = static_cast<std::int8_t>(move);
    EXPECT_EQ(Normalize(t, ""), "");
  }
}

TEST(NormalizerTest, AbsorbingTransitionsWriteOneCharacterForASpelling) {
  // Classes: 'S' -> 10, 'C' -> 11, 'H' -> 12. In state 10 a 'C' goes to state 20, in state 20
  // an 'H' to state 21, which writes '$': "SCH" becomes one character.
  NormTableContents t = ZeroTable();
  t.classes['S'] = 10;
  t.classes['C'] = 11;
  t.classes['H'] = 12;
  t.outputs[10] = 's';
  t.outputs[11] = 'c';
  t.outputs[12] = 'h';
  t.outputs[21] = '$';
  t.T1(10, 11) = 20;
  t.T1(20, 12) = 21;
  EXPECT_EQ(Normalize(t, "SCH"), "$");
  // Trace: 'H' writes 'h' when 'S' arrives, "SCH" absorbs into state 21, the next 'S' writes '$',
  // and the final 'S' is written at the end.
  EXPECT_EQ(Normalize(t, "HSCHS"), "h$s");
  // 'H' after 'S' has move 0, so state 10 writes 's' and 'H' becomes the pending state.
  EXPECT_EQ(Normalize(t, "SH"), "sh");
}

TEST(NormalizerTest, NegativeTransitionWritesPendingSymbolAndContinuesInNamedState) {
  NormTableContents t = ZeroTable();
  t.classes['A'] = 10;
  t.classes['B'] = 11;
  t.outputs[10] = 'a';
  t.outputs[11] = 'b';
  t.outputs[30] = 'x';
  t.T1(10, 11) = -30;  // a 'B' after an 'A' is written as 'x'
  // Trace: the first 'B' writes 'a' and continues in state 30, the second 'B' writes state 30's
  // 'x', then 'b' and 'a' follow.
  EXPECT_EQ(Normalize(t, "ABBA"), "axba");
}

TEST(NormalizerTest, T2Entry201RetractsOneCharacterAndWritesTheReplacement) {
  NormTableContents t = ZeroTable();
  t.classes['P'] = 10;
  t.classes['Q'] = 11;
  t.outputs[10] = 'p';
  t.outputs[11] = 'q';
  t.outputs[2] = '#';
  t.t2.assign(2, {});
  t.t2[0][10] = 1;  // after symbol 10: row 1
  t.t2[1][10] = 1;
  t.t2[1][11] = 201;  // symbol 11 after symbol 10: take one back
  EXPECT_EQ(Normalize(t, "PQ"), "#");
  // Trace: 'q' is written, 'p' moves to row 1, the next 'Q' gets 201, takes back 'p' and writes
  // '#' for symbol 2, and the last 'P' writes 'p'.
  EXPECT_EQ(Normalize(t, "QPQP"), "q#p");
  EXPECT_EQ(Normalize(t, "PPQ"), "p#");
}

TEST(NormalizerTest, RetractionDeeperThanWrittenStopsAtPositionZero) {
  NormTableContents t = ZeroTable();
  t.classes['P'] = 10;
  t.outputs[2] = '#';
  // A value v above 200 retracts v - 200 characters, clamped to what has been written.
  t.t2[0][10] = 255;  // the first symbol already retracts 55 characters
  EXPECT_EQ(Normalize(t, "P"), "#");
  // The second 'P' retracts the first '#' and writes a new one, so the length stays 1.
  EXPECT_EQ(Normalize(t, "PP"), "#");
}

TEST(NormalizerTest, EndColumnRetractsWithoutWriting) {
  NormTableContents t = ZeroTable();
  t.classes['E'] = 10;
  t.classes['B'] = 12;
  t.outputs[10] = 'e';
  t.outputs[12] = 'b';
  t.t2.assign(2, {});
  t.t2[0][10] = 1;
  t.t2[1][10] = 1;
  t.t2[1][1] = 201;  // a trailing 'e' is dropped
  EXPECT_EQ(Normalize(t, "BEE"), "be");
  EXPECT_EQ(Normalize(t, "EB"), "eb");
  // The end column is read after the last write: row 1 gives 201 and drops the 'e', so "E" becomes
  // empty.
  EXPECT_EQ(Normalize(t, "E"), "");
}

TEST(NormalizerTest, NeverWritesPastTheTextWithRandomValidTables) {
  // Each text lives in a buffer of exactly its length; the sanitizer build catches any write
  // behind it. The result never grows.
  std::mt19937 rng(4711);
  std::uniform_int_distribution<int> byte(0, 255), len(0, 40);
  for (int round = 0; round < 300; ++round) {
    const TNormalizer table(RandomValidTable(rng).Encode());
    ASSERT_TRUE(table.IsTable());
    ASSERT_TRUE(table.VersionOk());
    for (int n = 0; n < 20; ++n) {
      std::vector<std::uint8_t> text(static_cast<std::size_t>(len(rng)));
      for (auto& b : text) b = static_cast<std::uint8_t>(byte(rng));
      auto buffer = std::make_unique<std::uint8_t[]>(text.size());
      std::copy(text.begin(), text.end(), buffer.get());
      // Normalize works in place on the buffer and returns the length of the result.
      const std::size_t result = table.Normalize(std::span(buffer.get(), text.size()));
      ASSERT_LE(result, text.size());
    }
  }
}

// The transducer byte by byte, as the table file describes it: the oracle for Normalize, which
// takes a run of a byte that leaves both automata unchanged at once.
std::string NormalizedByteByByte(const NormTableContents& t, std::string text) {
  // s is the pending state (1 means nothing pending), a the current T2 row and w the write
  // position, which never passes i.
  unsigned s = 1, a = 0;
  std::size_t w = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // Past the last byte the end class 1 is fed once, flushing the pending state.
    const unsigned c = i < text.size() ? t.classes[static_cast<std::uint8_t>(text[i])] : 1;
    const int move = t.t1[64 * s + c];
    // A positive move absorbs the byte into a new state without writing.
    if (move > 0) {
      s = static_cast<unsigned>(move);
      continue;
    }
    // A negative move names the state to continue in; a zero move continues in the byte's own
    // class.
    const unsigned next = move < 0 ? static_cast<unsigned>(-move) : c;
    if (s != 1) {
      a = t.t2[a][s];
      unsigned symbol = s;
      // A retraction backs up, resets the row to T2[0][2] and writes symbol 2 in place of the
      // pending one.
      if (a > 200) {
        w -= std::min<std::size_t>(w, a - 200);
        a = t.t2[0][2];
        symbol = 2;
      }
      text[w++] = static_cast<char>(t.outputs[symbol]);
    }
    s = next;
  }
  // The end column can still retract, but it never writes.
  a = t.t2[a][1];
  if (a > 200) w -= std::min<std::size_t>(w, a - 200);
  return text.substr(0, w);
}

TEST(NormalizerTest, RunsOfABytePassAsByteByByte) {
  // Tables where many bytes keep a state (T1[s][s] = 0) and many symbols keep a row
  // (T2[a][s] = a), so that runs meet fixed points, retractions and states that move on; and
  // texts of words padded with runs of blanks and other bytes.
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<int> coin(0, 1), length(0, 50);
  // The blank appears twice, so runs of blanks are drawn twice as often as any other byte.
  const std::string bytes = "  AAB.E";
  int runs = 0;
  for (int round = 0; round < 300; ++round) {
    NormTableContents t = RandomValidTable(rng);
    // Classes 2..9 only, so no byte is read as the end class 1.
    for (std::size_t b = 0; b < 256; ++b) t.classes[b] = static_cast<std::uint8_t>(b % 8 + 2);
    for (int s = 0; s < 64; ++s) {
      if (coin(rng) != 0) t.T1(s, s) = 0;
    }
    for (std::size_t row = 0; row < t.t2.size(); ++row) {
      for (int s = 0; s < 64; ++s) {
        if (coin(rng) != 0) t.t2[row][static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(row);
      }
    }
    // Row 0 exists in every table, so the replacement row stays valid.
    t.t2[0][2] = 0;
    const TNormalizer table(t.Encode());
    ASSERT_TRUE(table.IsTable());
    for (int n = 0; n < 20; ++n) {
      std::string text;
      while (text.size() < 60) {
        // Each run repeats one byte 1 to 6 times and is followed by 0 to 50 blanks.
        text.append(1 + length(rng) % 6,
                    bytes[static_cast<std::size_t>(length(rng)) % bytes.size()]);
        text.append(static_cast<std::size_t>(length(rng)), ' ');
      }
      runs += text.find("    ") != std::string::npos;
      ASSERT_EQ(table.Normalized(text), NormalizedByteByByte(t, text)) << "round " << round;
    }
  }
  // Out of 6000 texts more than 1000 must hold four blanks in a row, so long runs are really
  // exercised.
  EXPECT_GT(runs, 1000);
}

TEST(NormalizerTest, CompareTableIsTheCharacterTableOfTheFile) {
  NormTableContents t = ZeroTable();
  for (int b = 0; b < 256; ++b) t.compare[b] = static_cast<std::uint8_t>(255 - b);
  const TNormalizer table(t.Encode());
  const auto compare = table.CompareTable();
  EXPECT_TRUE(std::equal(compare.begin(), compare.end(), t.compare.begin()));
}

TEST(NormalizerTest, EncodeAndLoadRoundTripIsByteExact) {
  std::mt19937 rng(17);
  TempFolder folder;
  for (int round = 0; round < 20; ++round) {
    const NormTableContents original = RandomValidTable(rng);
    const std::vector<std::uint8_t> bytes = original.Encode();
    // A fixed part of 4688 bytes plus 64 bytes per T2 row; the one-row ZeroTable gives 4752.
    ASSERT_EQ(bytes.size(), 4688 + 64 * original.t2.size());
    const std::string file = folder.Write("T.MAP", bytes);
    const TNormalizer loaded = LoadNormalizer(file, "T.MAP");
    EXPECT_TRUE(
        std::equal(bytes.begin(), bytes.end(), loaded.Image().begin(), loaded.Image().end()));
    EXPECT_EQ(loaded.Contents(), original);
    EXPECT_EQ(loaded.Contents().Encode(), bytes);
  }
}

TEST(NormalizerTest, NormalizeWithAnUncheckedTableIsAFatalError) {
  ScopedFatalHook hook(ThrowingFatalHook);
  std::vector<std::uint8_t> bytes = ZeroTable().Encode();
  // The damaged magic makes IsTable false, and the constructor keeps the image anyway.
  bytes[0] = 'X';
  const TNormalizer table(bytes);
  std::vector<std::uint8_t> text = {'A'};
  // Normalizing through an unchecked table is a fatal error, which the hook installed above raises
  // as EFatal.
  EXPECT_THROW(table.Normalize(text), EFatal);
}

// ---- Load checks -------------------------------------------------------------------------

const std::string kNotTable = "Die Datei \"T.MAP\" ist keine Veldrona-Normtabelle.";
const std::string kBadVersion =
    "Die Veldrona-Normtabelle \"T.MAP\" hat eine falsche Versionsnummer.";

std::optional<std::string> CheckBytes(const TempFolder& folder,
                                      const std::vector<std::uint8_t>& b) {
  return CheckNormalizerFile(folder.Write("T.MAP", b), "T.MAP");
}

TEST(NormalizerLoadTest, MissingFileNamesTheFullName) {
  TempFolder folder;
  const std::string file = folder.File("PHONETIC.MAP");
  // Only the missing-file message names the full path; the other messages use the short name
  // given.
  EXPECT_EQ(CheckNormalizerFile(file, "PHONETIC.MAP"), "Die Datei \"" + file + "\" gibt es nicht.");
  try {
    LoadNormalizer(file, "PHONETIC.MAP");
    FAIL() << "no exception";
  } catch (const EUserError& e) {
    EXPECT_EQ(std::string(e.what()), "Die Datei \"" + file + "\" gibt es nicht.");
  }
}

TEST(NormalizerLoadTest, ChecksShapeClassesTransitionsAndSequenceEntries) {
  TempFolder folder;
  using Parts = void (*)(NormTableContents&);
  using Bytes = void (*)(std::vector<std::uint8_t>&);
  // Damage to the parts is applied before encoding, and damage to the bytes after it.
  struct Case {
    const char* name;
    Parts parts;  // damage to the decoded parts, or nullptr
    Bytes bytes;  // damage to the encoded file, or nullptr
    std::optional<std::string> expected;
  } cases[] = {
      {"valid", nullptr, nullptr, std::nullopt},
      {"201 rows", [](NormTableContents& t) { t.t2.resize(201); }, nullptr, std::nullopt},
      {"202 rows", [](NormTableContents& t) { t.t2.resize(202); }, nullptr, kNotTable},
      {"4,751 bytes", nullptr, [](std::vector<std::uint8_t>& b) { b.resize(4751); }, kNotTable},
      {"half a row more", nullptr, [](std::vector<std::uint8_t>& b) { b.resize(4784); }, kNotTable},
      {"one byte more", nullptr, [](std::vector<std::uint8_t>& b) { b.push_back(0); }, kNotTable},
      {"wrong magic", nullptr, [](std::vector<std::uint8_t>& b) { b[11] = 'q'; }, kNotTable},
      {"version 3", [](NormTableContents& t) { t.version = 3; }, nullptr, kBadVersion},
      {"version 3 and half a row", [](NormTableContents& t) { t.version = 3; },
       [](std::vector<std::uint8_t>& b) { b.resize(4784); }, kBadVersion},
      {"class 64", [](NormTableContents& t) { t.classes[65] = 64; }, nullptr, kNotTable},
      {"transition 63", [](NormTableContents& t) { t.T1(5, 9) = 63; }, nullptr, std::nullopt},
      {"transition -63", [](NormTableContents& t) { t.T1(5, 9) = -63; }, nullptr, std::nullopt},
      {"transition 64", [](NormTableContents& t) { t.T1(5, 9) = 64; }, nullptr, kNotTable},
      {"transition -64", [](NormTableContents& t) { t.T1(63, 63) = -64; }, nullptr, kNotTable},
      {"transition -128", [](NormTableContents& t) { t.T1(0, 0) = -128; }, nullptr, kNotTable},
      {"row 1 of 2",
       [](NormTableContents& t) {
         t.t2.resize(2);
         t.t2[1][63] = 1;
       },
       nullptr, std::nullopt},
      {"row 2 of 2",
       [](NormTableContents& t) {
         t.t2.resize(2);
         // Only rows 0 and 1 exist, so 2 points outside the table.
         t.t2[1][63] = 2;
       },
       nullptr, kNotTable},
      {"value 200", [](NormTableContents& t) { t.t2[0][7] = 200; }, nullptr, kNotTable},
      {"retraction 201", [](NormTableContents& t) { t.t2[0][7] = 201; }, nullptr, std::nullopt},
      {"retraction 255", [](NormTableContents& t) { t.t2[0][7] = 255; }, nullptr, std::nullopt},
      {"replacement row is a retraction", [](NormTableContents& t) { t.t2[0][2] = 201; }, nullptr,
       kNotTable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NormTableContents t = ZeroTable();
    if (c.parts) c.parts(t);
    std::vector<std::uint8_t> bytes = t.Encode();
    if (c.bytes) c.bytes(bytes);
    // Sizes 4751 (one byte short) and 4784 (half a row more) are both rejected, but with version 3
    // the version message takes precedence.
    EXPECT_EQ(CheckBytes(folder, bytes), c.expected);
  }
}

TEST(NormalizerLoadTest, OverlongFileIsNoTableAndIsNotReadWhole) {
  TempFolder folder;
  NormTableContents t = ZeroTable();
  t.t2.resize(201);
  std::vector<std::uint8_t> bytes = t.Encode();
  // The file grows to 1 MiB, far beyond the largest valid table.
  bytes.resize(1 << 20, 0);
  EXPECT_EQ(CheckBytes(folder, bytes), kNotTable);
  const auto loaded = TNormalizer::Load(folder.File("T.MAP"));
  ASSERT_TRUE(loaded);
  // Load reads at most kMaxImageSize + 1 bytes, enough to see that the file is too long without
  // reading all of it.
  EXPECT_EQ(loaded->Image().size(), TNormalizer::kMaxImageSize + 1);
}

TEST(NormalizerLoadTest, FileCutAtEveryPositionIsNoTable) {
  TempFolder folder;
  const std::vector<std::uint8_t> bytes = ZeroTable().Encode();
  ASSERT_EQ(bytes.size(), 4752u);
  // Every prefix is rejected, from the empty file to one byte short.
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    SCOPED_TRACE(size);
    ASSERT_EQ(CheckNormalizerFile(folder.Write("T.MAP", bytes, size), "T.MAP"), kNotTable);
  }
}

TEST(NormalizerLoadTest, FlippedHeaderByteGivesTheRightMessage) {
  TempFolder folder;
  const std::vector<std::uint8_t> bytes = ZeroTable().Encode();
  for (std::size_t at = 0; at < 16; ++at) {
    SCOPED_TRACE(at);
    std::vector<std::uint8_t> damaged = bytes;
    damaged[at] ^= 0xFF;
    // Bytes 0..11 hold the magic and give "not a table"; bytes 12..15 hold the version and give
    // the version message.
    EXPECT_EQ(CheckBytes(folder, damaged), at < 12 ? kNotTable : kBadVersion);
  }
}

TEST(NormalizerLoadTest, DirectoryInsteadOfFileIsNoTable) {
  TempFolder folder;
  std::filesystem::create_directory(folder.File("T.MAP"));
  // A directory at the path is reported as no table, not as a missing file.
  EXPECT_EQ(CheckNormalizerFile(folder.File("T.MAP"), "T.MAP"), kNotTable);
}

}  // namespace
}  // namespace vld
