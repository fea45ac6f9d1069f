/*
 * Tests the record-file object against real files in a temporary directory: positioned block reads
 * and writes, the German error texts that name the file, a result written behind across many small
 * windows, the fatal error for an open file and the quiet close while unwinding, and the
 * process-wide injected faults. Each test gets its TFile from NewFile, which creates it on the
 * standard heap and assigns it a path in the test's directory. Each test closes its files before
 * freeing them, except the one that checks freeing an open file.
 */
#include "engine/runtime/file.h"

#include <gtest/gtest.h>

#include "engine/runtime/heap.h"
#include "platform/test_support.h"

namespace vld {
namespace {

using testing::ErrorTextOf;
using testing::FatalTextOf;

class FileTest : public ::testing::Test {
 protected:
  TFile* NewFile(const std::string& name) {
    TFile* f = CreateIn<TFile>(StandardHeap());
    f->Assign(dir_.File(name));
    return f;
  }
  testing::TempDir dir_;
};

TEST_F(FileTest, WritesAndReadsBlocksAtAnyPosition) {
  TFile* f = NewFile("a.dat");
  f->Open(OpenKind::kCreateReadWrite);
  f->WriteBlock("0123456789", 10);
  // Writing ten bytes leaves the position at 10; seeking to 4 and reading 4 bytes gives "4567" and
  // advances the position to 4 + 4 = 8, while the size stays 10.
  f->SeekTo(4);
  char buf[4];
  f->ReadBlock(buf, 4);
  EXPECT_EQ(std::string(buf, 4), "4567");
  EXPECT_EQ(f->Position(), 8);
  EXPECT_EQ(f->Size(), 10);
  f->Close();
  Free(f);
}

TEST_F(FileTest, FailuresRaiseGermanErrorsNamingTheFile) {
  TFile* f = NewFile("fehlt.dat");
  const std::string name = dir_.File("fehlt.dat");
  EXPECT_EQ(ErrorTextOf<EInOutError>([&] { f->Open(OpenKind::kRead); }),
            "Fehler beim Öffnen der Datei \"" + name + "\": Datei nicht gefunden.");
  testing::WriteFile(name, "abc");
  f->Open(OpenKind::kRead);
  char buf[8];
  // The file holds 3 bytes, and ReadBlock must deliver exactly the 4 asked for, so the shortfall
  // is an error.
  EXPECT_EQ(ErrorTextOf<EInOutError>([&] { f->ReadBlock(buf, 4); }),
            "Fehler beim Lesen der Datei \"" + name + "\": Lesen über das Dateiende hinaus.");
  // The file is open for reading only; just the first 26 characters are compared, which leaves out
  // the reason the system reports.
  EXPECT_EQ(ErrorTextOf<EInOutError>([&] { f->WriteBlock(buf, 1); }).substr(0, 26),
            "Fehler beim Schreiben der ");
  f->Close();
  Free(f);
  TFile* dirAsFile = NewFile("");
  dirAsFile->Assign(dir_.path().string());
  // The directory's own path, assigned as a file name, cannot be opened as a file; only that some
  // error text comes out is checked.
  EXPECT_NE(ErrorTextOf<EInOutError>([&] { dirAsFile->Open(OpenKind::kRead); }), "");
  Free(dirAsFile);
}

// A result written behind (handed to the disk and dropped from the cache a few windows behind
// the writer) holds every byte where it was written: blocks of every size across the windows'
// edges, and a block written again in a part that has already left the cache.
TEST_F(FileTest, AFileWrittenBehindHoldsEveryByteInPlace) {
  TFile* f = NewFile("ergebnis.dat");
  // Small sizes make 5 MiB of data cross many 16 KiB windows behind a cache of only 64 KiB.
  f->SetWriteBehind(true, {.cached = 64 << 10, .window = 16 << 10});
  f->Open(OpenKind::kCreate);
  std::string expected;
  std::uint32_t seed = 20261214;
  const auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  while (expected.size() < (5u << 20)) {
    // Block lengths from 1 to 9000 bytes fall on the windows' edges at many different offsets.
    std::string block(1 + next() % 9000, ' ');
    for (char& c : block) c = static_cast<char>('A' + next() % 26);
    f->WriteBlock(block.data(), static_cast<std::int64_t>(block.size()));
    expected += block;
  }
  const std::string again(30000, '#');
  // Offset 100000 lies beyond the first 65536 cached bytes, in a part already handed to the disk.
  f->SeekTo(100000);
  f->WriteBlock(again.data(), static_cast<std::int64_t>(again.size()));
  expected.replace(100000, again.size(), again);
  f->Close();
  EXPECT_EQ(testing::ReadFile(dir_.File("ergebnis.dat")), expected);
  Free(f);
}

TEST_F(FileTest, FreeingAssigningOrErasingAnOpenFileIsFatalButNotWhileUnwinding) {
  TFile* f = NewFile("offen.dat");
  f->Open(OpenKind::kCreate);
  // Each attempt raises the fatal error and leaves the file open, so the next check still meets an
  // open file.
  EXPECT_EQ(FatalTextOf([&] { Free(f); }), "Datei nicht geschlossen");
  EXPECT_EQ(FatalTextOf([&] { f->Assign("x"); }), "Datei nicht geschlossen");
  EXPECT_EQ(FatalTextOf([&] { f->Erase(); }), "Datei nicht geschlossen");
  ErrorUnwindScope unwinding;
  Free(f);  // closes quietly
}

TEST_F(FileTest, InjectedFaultsFailTheNthCallAndAFullDiskFailsAfterItsBytes) {
  // The settings are process-wide; they are saved here and restored at the end so that other tests
  // find them unchanged.
  FileFaults saved = FileFaultInjection();
  FileFaultInjection() = {};
  FileFaultInjection().failWriteAt = 2;
  TFile* f = NewFile("f.dat");
  f->Open(OpenKind::kCreate);
  f->WriteBlock("ab", 2);
  EXPECT_NE(ErrorTextOf<EInOutError>([&] { f->WriteBlock("cd", 2); }), "");
  EXPECT_TRUE(FileFaultInjection().injected);
  FileFaultInjection() = {};
  // After the reset the counters start at zero; of the next 4-byte write the simulated disk takes
  // 3 bytes, and the write then fails with ENOSPC.
  FileFaultInjection().diskFullAfter = 3;
  EXPECT_EQ(ErrorTextOf<EInOutError>([&] { f->WriteBlock("efgh", 4); }),
            "Fehler beim Schreiben der Datei \"" + dir_.File("f.dat") +
                "\": kein Platz mehr auf dem Datenträger.");
  f->Close();
  Free(f);
  FileFaultInjection() = saved;
  // "ab" from the first write, nothing of the failed "cd", and "efg" from the 3 of 4 bytes the
  // full disk still took.
  EXPECT_EQ(testing::ReadFile(dir_.File("f.dat")), "abefg");
}

}  // namespace
}  // namespace vld
