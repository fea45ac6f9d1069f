/*
 * Checks TXanBufferedFile against byte strings written and read back with WriteFile and ReadFile,
 * each test in its own TempDir. One test drives thousands of random positionings, writes, reads
 * and size changes against a std::string model, for several buffer sizes and flag sets, and
 * compares position and size after every step. The others fix line reading: CR LF, lone CR and
 * lone LF as terminators, trailing blanks dropped, and windows ending anywhere. They also cover
 * the maximum line length and its check against the buffer, write-behind, flushing on Close and
 * destruction, growth and truncation, exclusive creation, an external buffer and append.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "engine/files/xan_file.h"
#include "platform/test_support.h"

namespace vld {
namespace {

using testing::ErrorTextOf;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Error messages show the file name in double quotes, so the expected texts are built with the
// name in that form.
std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

// Reads every line until the end of the file.
std::vector<std::string> AllLines(TXanBufferedFile& file) {
  std::vector<std::string> lines;
  while (!file.IsAtEnd()) lines.push_back(file.ReadLine());
  return lines;
}

// Buffer size and line length are set before Open, because Open rejects a line length that does
// not leave two bytes of the buffer.
std::vector<std::string> LinesOf(const std::string& content, int bufferSize, int maxLineLength) {
  TempDir dir;
  const std::string name = dir.File("zeilen.txt");
  WriteFile(name, content);
  // Declared after dir, so the file is destroyed before the temporary directory; the lines were
  // already copied out.
  TXanBufferedFile file(name);
  file.SetBufferSize(bufferSize);
  file.SetMaxLineLength(maxLineLength);
  file.Open(kXanRead);
  return AllLines(file);
}

// Random reads, writes, positioning and size changes against a string holding what the file
// must contain, for several buffer sizes and open modes.
TEST(XanBufferedFileTest, AgreesWithAPlainModelUnderRandomTransfers) {
  // A buffer size and the flags added to kXanRead | kXanWrite for one pass.
  struct Mode {
    int bufferSize;
    std::uint16_t extraFlags;
  };
  // Sizes from 7 to 4096 bytes, with transfers of up to three buffers plus one byte, cross buffer
  // edges often. Each extra flag appears alone and both appear together.
  const Mode modes[] = {{16, 0},
                        {16, kXanSequential},
                        {64, kXanWholeBufferDirect},
                        {4096, 0},
                        {7, kXanSequential | kXanWholeBufferDirect}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.bufferSize);
    SCOPED_TRACE(mode.extraFlags);
    TempDir dir;
    const std::string name = dir.File("modell.bin");
    std::string model = "vorher";
    WriteFile(name, model);
    TXanBufferedFile file(name);
    // No lines are read here; a line length of 0 keeps Open's check against the buffer from
    // refusing even the 7-byte buffer.
    file.SetMaxLineLength(0);
    file.SetBufferSize(mode.bufferSize);
    file.Open(kXanRead | kXanWrite | mode.extraFlags);
    // The seed depends on the mode, so each mode replays its own fixed sequence; {16, 0} seeds
    // with 16.
    std::mt19937 random(static_cast<unsigned>(mode.bufferSize + mode.extraFlags));
    std::int64_t position = 0;
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE(step);
      const int what = static_cast<int>(random() % 10);
      const auto size = static_cast<std::int64_t>(model.size());
      if (what < 3) {  // position somewhere, sometimes beyond the end
        // Up to 19 bytes past the end: with a size of 6, positions 0 to 25. The size check below
        // requires that positioning alone never grows the file.
        position = static_cast<std::int64_t>(random() % (size + 20));
        file.SetPosition(position);
      } else if (what < 6) {  // write
        // From an empty transfer up to three buffers plus one byte; a 16-byte buffer gives 0 to 49
        // bytes.
        const auto count = static_cast<std::int64_t>(random() % (3 * mode.bufferSize + 2));
        std::string bytes(static_cast<std::size_t>(count), '\0');
        for (char& c : bytes) c = static_cast<char>('a' + random() % 26);
        file.WriteBytes(bytes.data(), count);
        // An empty write leaves the size alone even when the position lies past the end.
        if (count > 0) {
          // resize pads with '\0', so the gap between the old end and a write past it must read
          // back as zero bytes.
          if (position + count > size) model.resize(static_cast<std::size_t>(position + count));
          model.replace(static_cast<std::size_t>(position), bytes.size(), bytes);
        }
        position += count;
      } else if (what < 9) {  // read, sometimes past the end
        const auto count = static_cast<std::int64_t>(random() % (3 * mode.bufferSize + 2));
        std::string bytes(static_cast<std::size_t>(count), '\0');
        // A read crossing the end must fail and leave the position where it was, since position is
        // not advanced here and is compared below. For a zero-byte read the expected error text is
        // empty.
        if (position + count > size) {
          EXPECT_EQ(ErrorTextOf<EXanFileError>([&] { file.ReadBytes(bytes.data(), count); }),
                    count == 0
                        ? ""
                        : "Die Datei " + Quoted(name) +
                              " kann nicht gelesen werden: Lesen über das Dateiende hinaus.");
        } else {
          file.ReadBytes(bytes.data(), count);
          EXPECT_EQ(bytes, model.substr(static_cast<std::size_t>(position), bytes.size()));
          position += count;
        }
      } else {  // change the size
        // New size anywhere from 0 to nine bytes past the end: both truncation and zero-filled
        // growth occur, and the position moves to the new end.
        const auto newSize = static_cast<std::int64_t>(random() % (size + 10));
        file.SetSize(newSize);
        model.resize(static_cast<std::size_t>(newSize), '\0');
        position = newSize;
      }
      // Checking after every step catches a buffered state that drifts from the file at the step
      // where it appears; SCOPED_TRACE names that step.
      ASSERT_EQ(file.Position(), position);
      ASSERT_EQ(file.Size(), static_cast<std::int64_t>(model.size()));
    }
    file.Close();
    // Compared only after Close, so every byte still in the buffer must reach the disk there.
    EXPECT_EQ(ReadFile(name), model);
  }
}

// A file written behind (handed to the disk a few windows behind the writer, and dropped from
// the cache or kept there for a reader) holds every byte where it was written: lines and blocks
// of every size across the windows' edges, and a block written again in a part already handed
// over.
TEST(XanBufferedFileTest, AFileWrittenBehindHoldsEveryByteInPlace) {
  // Runs once with pages dropped from the cache behind the windows and once with them kept.
  for (const bool drop : {true, false}) {
    SCOPED_TRACE(drop);
    TempDir dir;
    const std::string name = dir.File("Matchfile1.txt");
    TXanBufferedFile file(name);
    file.SetBufferSize(4096);
    // The 16 KiB window spans four 4096-byte buffers. Texts of 1 to 9000 bytes therefore end
    // inside buffers and windows at every kind of place.
    file.SetWriteBehind({.cached = 64 << 10, .window = 16 << 10}, drop);
    file.Open(kXanCreate | kXanWrite | kXanSequential);
    std::string expected;
    std::mt19937 random(drop ? 1 : 2);
    // About 5 MiB, so the file runs through some 320 windows before the rewrite.
    while (expected.size() < (5u << 20)) {
      std::string text(1 + random() % 9000, ' ');
      for (char& c : text) c = static_cast<char>('A' + random() % 26);
      if (random() % 2 == 0) {
        file.WriteText(text);
      } else {
        file.WriteBytes(text.data(), static_cast<std::int64_t>(text.size()));
      }
      expected += text;
    }
    const std::string again(30000, '#');
    // Bytes 100000 to 129999 cross the window edge at 114688 (7 × 16384). They lie far behind the
    // end, in windows already handed to the disk.
    file.SetPosition(100000);
    file.WriteBytes(again.data(), static_cast<std::int64_t>(again.size()));
    expected.replace(100000, again.size(), again);
    file.Close();
    EXPECT_EQ(ReadFile(name), expected);
  }
}

// A write that lands in the window's room but behind its filled part starts a new window, so
// the bytes in between are never overwritten with what the buffer happened to hold.
TEST(XanBufferedFileTest, AWriteBehindTheWindowFillKeepsTheBytesInBetween) {
  TempDir dir;
  const std::string name = dir.File("luecke.txt");
  WriteFile(name, "0123456789");
  TXanBufferedFile file(name);
  file.Open(kXanWrite);
  file.WriteText("ab");
  // After "ab" only two bytes are filled. Position 6 lies past that fill, within the buffer, where
  // the buffer's other bytes are stale.
  file.SetPosition(6);
  file.WriteText("x");
  file.Close();
  // Bytes 2 to 5 stay as they were on disk, and "x" lands at offset 6.
  EXPECT_EQ(ReadFile(name), "ab2345x789");
}

TEST(XanBufferedFileTest, CloseWritesTheLastBufferedBytes) {
  TempDir dir;
  const std::string name = dir.File("kurz.txt");
  TXanBufferedFile file(name);
  // kXanCreate with kXanAlways creates or empties the file; WriteLine ends its line with CR LF,
  // and WriteText adds nothing.
  file.Open(kXanCreate | kXanAlways | kXanWrite);
  file.WriteLine("Zeile eins");
  file.WriteText("Rest");
  file.Close();
  EXPECT_EQ(ReadFile(name), "Zeile eins\r\nRest");
}

TEST(XanBufferedFileTest, DestructionWritesTheLastBufferedBytes) {
  TempDir dir;
  const std::string name = dir.File("kurz.txt");
  {
    TXanBufferedFile file(name);
    file.Open(kXanCreate | kXanAlways | kXanWrite);
    // Only the destructor can write these bytes, since Close is never called.
    file.WriteText("nicht verloren");
  }
  EXPECT_EQ(ReadFile(name), "nicht verloren");
}

TEST(XanBufferedFileTest, SequentialWritesAFullWindowAtOnce) {
  for (const bool sequential : {false, true}) {
    SCOPED_TRACE(sequential);
    TempDir dir;
    const std::string name = dir.File("seq.txt");
    TXanBufferedFile file(name);
    file.SetBufferSize(16);
    // A line length of 8 leaves the two bytes the 16-byte buffer must keep free.
    file.SetMaxLineLength(8);
    file.Open(kXanCreate | kXanWrite | (sequential ? kXanSequential : 0));
    file.WriteText(std::string(16, 's'));
    // The 16 bytes fill the buffer exactly: with kXanSequential they are on disk at once, without
    // it nothing is until Close.
    EXPECT_EQ(ReadFile(name).size(), sequential ? 16u : 0u);
    file.Close();
    EXPECT_EQ(ReadFile(name), std::string(16, 's'));
  }
}

TEST(XanBufferedFileTest, ReadingPastTheEndFailsAndKeepsTheFileUsable) {
  TempDir dir;
  const std::string name = dir.File("ende.txt");
  WriteFile(name, "abcdef");
  TXanBufferedFile file(name);
  file.Open(kXanRead);
  file.SetPosition(4);
  EXPECT_EQ(
      ErrorTextOf<EXanFileError>([&] { file.ReadText(3); }),
      "Die Datei " + Quoted(name) + " kann nicht gelesen werden: Lesen über das Dateiende hinaus.");
  EXPECT_EQ(file.Position(), 4);
  EXPECT_EQ(file.ReadText(2), "ef");
  EXPECT_EQ(
      ErrorTextOf<EXanFileError>([&] { file.ReadLine(); }),
      "Die Datei " + Quoted(name) + " kann nicht gelesen werden: Lesen über das Dateiende hinaus.");
}

TEST(XanBufferedFileTest, AllLineEndingsGiveTheSameLines) {
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> lines;
  };
  const std::vector<std::string> abc = {"alpha", "beta", "gamma"};
  const Case cases[] = {
      {"CR LF", "alpha\r\nbeta\r\ngamma\r\n", abc},
      {"LF", "alpha\nbeta\ngamma\n", abc},
      {"CR", "alpha\rbeta\rgamma\r", abc},
      {"mixed, last line without terminator", "alpha\r\nbeta\rgamma", abc},
      {"LF CR is two terminators", "alpha\n\rbeta", {"alpha", "", "beta"}},
      {"empty lines", "\r\n\n\r", {"", "", ""}},
      {"trailing blanks, tabs and controls",
       "alpha \t\x01\r\n beta  \ngamma\t",
       {"alpha", " beta", "gamma"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LinesOf(c.content, 4096, 4000), c.lines);
  }
}

// Every window size moves every terminator, CR LF pairs included, across a window boundary.
TEST(XanBufferedFileTest, LinesDoNotDependOnWhereTheWindowEnds) {
  // 37 bytes. Buffer sizes 8 to 48 put the window's end at every offset and include one buffer
  // holding the whole file. "ijklm\r\r\n" ends one line with CR, then an empty one with CR LF.
  const std::string content = "ab\r\ncde\r\nf\rgh\n\r\nijklm\r\r\nn\r\n\r\nopqrst\rx";
  const std::vector<std::string> expected = {"ab", "cde", "f", "gh",     "", "ijklm",
                                             "",   "n",   "",  "opqrst", "x"};
  for (int bufferSize = 8; bufferSize <= 48; ++bufferSize) {
    SCOPED_TRACE(bufferSize);
    // 8 is the smallest buffer that leaves two bytes beyond a line length of 6; "opqrst" is
    // exactly 6 long.
    EXPECT_EQ(LinesOf(content, bufferSize, 6), expected);
  }
}

TEST(XanBufferedFileTest, CrLfSplitAcrossTwoWindowsIsOneTerminator) {
  // With 8 bytes the first window is "ab\r\ncde\r"; its LF comes with the next window.
  TempDir dir;
  const std::string name = dir.File("split.txt");
  WriteFile(name, "ab\r\ncde\r\nf");
  TXanBufferedFile file(name);
  file.SetBufferSize(8);
  file.SetMaxLineLength(6);
  file.Open(kXanRead);
  EXPECT_EQ(file.ReadLine(), "ab");
  EXPECT_EQ(file.ReadLine(), "cde");
  // Position 9 shows that the LF at offset 8, read with the second window, was taken as part of
  // the CR LF.
  EXPECT_EQ(file.Position(), 9);
  EXPECT_EQ(file.ReadLine(), "f");
  EXPECT_TRUE(file.IsAtEnd());
}

TEST(XanBufferedFileTest, ALineOfExactlyMaxLineLengthIsAcceptedOneMoreIsAnError) {
  struct Case {
    const char* name;
    std::string content;
    bool accepted;
  };
  const Case cases[] = {
      {"6 with CR LF", "x\r\n123456\r\ny", true},
      {"6 at the end", "x\r\n123456", true},
      {"6 with CR at the end", "x\r\n123456\r", true},
      {"7 with CR LF", "x\r\n1234567\r\ny", false},
      {"7 at the end", "x\r\n1234567", false},
      {"7 blanks count too", "x\r\n123456 \r\n", false},
  };
  for (const Case& c : cases) {
    // Sizes 8 and 9 put the window's end right at or inside the six- and seven-byte lines; 64
    // holds the whole file.
    for (const int bufferSize : {8, 9, 64}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(bufferSize);
      TempDir dir;
      const std::string name = dir.File("lang.txt");
      WriteFile(name, c.content);
      TXanBufferedFile file(name);
      file.SetBufferSize(bufferSize);
      file.SetMaxLineLength(6);
      file.Open(kXanRead);
      EXPECT_EQ(file.ReadLine(), "x");
      if (c.accepted) {
        EXPECT_EQ(file.ReadLine(), "123456");
      } else {
        EXPECT_EQ(ErrorTextOf<EXanFileError>([&] { file.ReadLine(); }),
                  "Eine Zeile der Datei " + Quoted(name) + " ist länger als 6 Zeichen.");
        // The failed line is not consumed: the position stays at its start, just after "x\r\n".
        EXPECT_EQ(file.Position(), 3);
      }
    }
  }
}

TEST(XanBufferedFileTest, MaxLineLengthMustLeaveTwoBytesOfTheBuffer) {
  TempDir dir;
  const std::string name = dir.File("b.txt");
  WriteFile(name, "");
  TXanBufferedFile file(name);
  file.SetBufferSize(10);
  // 9 plus the two required bytes exceeds the 10-byte buffer, so Open fails and leaves the file
  // closed; 8 fits exactly.
  file.SetMaxLineLength(9);
  EXPECT_EQ(ErrorTextOf<EXanFileError>([&] { file.Open(kXanRead); }),
            "Der Puffer der Datei " + Quoted(name) + " ist kleiner als die größte Zeilenlänge.");
  EXPECT_FALSE(file.IsOpen());
  file.SetMaxLineLength(8);
  file.Open(kXanRead);
  EXPECT_TRUE(file.IsOpen());
}

TEST(XanBufferedFileTest, WriteLineDropsTrailingBlanksAndEndsWithCrLf) {
  TempDir dir;
  const std::string name = dir.File("w.txt");
  TXanBufferedFile file(name);
  file.Open(kXanCreate | kXanWrite | kXanRead);
  // Trailing blanks and tabs go, including a blank-and-tab mix; the empty line still gets its CR
  // LF.
  file.WriteLine("Name \t ");
  file.WriteLine("");
  file.WriteLine(" eingerückt");
  // Reading back in the same open returns the buffered lines, before Close writes them.
  file.SetPosition(0);
  EXPECT_EQ(AllLines(file), (std::vector<std::string>{"Name", "", " eingerückt"}));
  file.Close();
  EXPECT_EQ(ReadFile(name), "Name\r\n\r\n eingerückt\r\n");
}

TEST(XanBufferedFileTest, WritingBeyondTheEndGrowsAndSetSizeTruncates) {
  TempDir dir;
  const std::string name = dir.File("g.txt");
  WriteFile(name, "0123456789");
  TXanBufferedFile file(name);
  file.Open(kXanRead | kXanWrite);
  // Position 12 lies two bytes past the end; writing "ab" there grows the file to 14.
  file.SetPosition(12);
  file.WriteText("ab");
  EXPECT_EQ(file.Size(), 14);
  // Truncating also moves the position to the new end, 5.
  file.SetSize(5);
  EXPECT_EQ(file.Size(), 5);
  EXPECT_EQ(file.Position(), 5);
  EXPECT_TRUE(file.IsAtEnd());
  file.SetPosition(3);
  // Only bytes 3 and 4 remain, so a three-byte read from 3 fails and a two-byte read gives "34".
  EXPECT_EQ(
      ErrorTextOf<EXanFileError>([&] { file.ReadText(3); }),
      "Die Datei " + Quoted(name) + " kann nicht gelesen werden: Lesen über das Dateiende hinaus.");
  EXPECT_EQ(file.ReadText(2), "34");
  file.Close();
  EXPECT_EQ(ReadFile(name), "01234");
}

TEST(XanBufferedFileTest, CreateNewFailsOnAnExistingFile) {
  TempDir dir;
  const std::string name = dir.File("da.txt");
  WriteFile(name, "inhalt");
  TXanBufferedFile file(name);
  // kXanCreate without kXanAlways creates exclusively. An existing file is refused, stays closed
  // and keeps its contents.
  EXPECT_EQ(ErrorTextOf<EXanFileError>([&] { file.Open(kXanCreate | kXanWrite); }),
            "Die Datei \"" + name + "\" kann nicht geöffnet werden: die Datei gibt es schon.");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(ReadFile(name), "inhalt");
}

TEST(XanBufferedFileTest, AnExternalBufferIsUsedAndNotFreed) {
  TempDir dir;
  const std::string name = dir.File("x.txt");
  // Declared before file, so the buffer outlives it; 32 bytes leave two beyond the line length of
  // 30.
  std::array<std::uint8_t, 32> buffer{};
  TXanBufferedFile file(name);
  file.SetMaxLineLength(30);
  file.UseExternalBuffer(buffer.data(), static_cast<std::int32_t>(buffer.size()));
  file.Open(kXanCreate | kXanWrite);
  file.WriteText("extern");
  // Before Close the text sits in the caller's buffer from its first byte.
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 6), "extern");
  file.Close();
  EXPECT_EQ(ReadFile(name), "extern");
}

TEST(XanBufferedFileTest, AppendContinuesAtTheEnd) {
  TempDir dir;
  const std::string name = dir.File("a.txt");
  WriteFile(name, "eins\r\n");
  TXanBufferedFile file(name);
  file.Open(kXanWrite | kXanAppend);
  // Append starts at the size read at Open, here 6, after the existing CR LF.
  EXPECT_EQ(file.Position(), 6);
  file.WriteLine("zwei");
  file.Close();
  EXPECT_EQ(ReadFile(name), "eins\r\nzwei\r\n");
}

}  // namespace
}  // namespace vld
