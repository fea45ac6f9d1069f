#include "engine/runtime/growing_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/files/xan_file.h"
#include "engine/runtime/file.h"
#include "engine/runtime/heap.h"
#include "platform/errors.h"
#include "platform/test_support.h"

namespace vld {
namespace {

using testing::ErrorTextOf;

constexpr std::int64_t kSize = 3 * 1000 * 1000 + 17;
constexpr std::int64_t kChunk = 65536;

std::uint8_t ByteAt(std::int64_t i) {
  return static_cast<std::uint8_t>('A' + (i * 7 + i / 251) % 26);
}

// The writer of the conversion, byte by byte as the reader must see it: the file at its whole
// size first (zeros), then chunks with a pause now and then, each announced as written (with
// `onDisk`, once it is on the disk).
class Writer {
 public:
  Writer(TGrowingFile& growth, std::string path, std::int64_t stopAt = kSize,
         std::int64_t size = kSize, bool onDisk = false)
      : growth_(growth), path_(std::move(path)), stopAt_(stopAt), onDisk_(onDisk) {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
  }
  void Run() {
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    std::vector<std::uint8_t> chunk;
    for (std::int64_t at = 0; at < stopAt_; at += kChunk) {
      const std::int64_t n = std::min(kChunk, stopAt_ - at);
      chunk.resize(static_cast<std::size_t>(n));
      for (std::int64_t i = 0; i < n; ++i) chunk[static_cast<std::size_t>(i)] = ByteAt(at + i);
      EXPECT_EQ(::pwrite(fd, chunk.data(), chunk.size(), at), n);
      if (onDisk_) ::fdatasync(fd);
      growth_.Grew(at + n);
      if ((at / kChunk) % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::close(fd);
  }

 private:
  TGrowingFile& growth_;
  std::string path_;
  std::int64_t stopAt_;
  bool onDisk_;
};

// Reads `name` through the engine's file in blocks that do not fit the writer's chunks and
// returns how many bytes differ from what the writer writes.
std::int64_t WrongBytes(const std::string& name, std::int64_t upTo, std::int64_t size = kSize) {
  TFile* f = CreateIn<TFile>(StandardHeap());
  f->Assign(name);
  f->Open(OpenKind::kRead);
  EXPECT_EQ(f->Size(), size);
  std::vector<std::uint8_t> block(100003);
  std::int64_t wrong = 0;
  try {
    for (std::int64_t at = 0; at < upTo; at += static_cast<std::int64_t>(block.size())) {
      const std::int64_t n =
          std::min<std::int64_t>(static_cast<std::int64_t>(block.size()), upTo - at);
      f->ReadBlock(block.data(), n);
      for (std::int64_t i = 0; i < n; ++i)
        wrong += block[static_cast<std::size_t>(i)] != ByteAt(at + i);
    }
  } catch (...) {
    f->Close();
    Free(f);
    throw;
  }
  f->Close();
  Free(f);
  return wrong;
}

TEST(GrowingFileTest, ReadersOfTheFinalNameGetTheBytesBeingWrittenAndTheFileTakesItsNameAtTheEnd) {
  testing::TempDir dir;
  const std::string final = dir.File("Matchfile1.txt");
  const std::string writing = final + ".unfertig";
  testing::WriteFile(final, "eine Datei des Laufs davor");
  TGrowingFile growth(dir.File("unter/../Matchfile1.txt"), writing);
  std::filesystem::create_directory(dir.File("unter"));
  Writer writer(growth, writing);
  std::thread thread([&] { writer.Run(); });
  // The text layer reads the first record the same way.
  TXanFile text(final);
  text.Open(kXanRead);
  char first[5] = {};
  text.ReadBytes(first, 4);
  text.Close();
  EXPECT_EQ(std::string(first),
            std::string({char(ByteAt(0)), char(ByteAt(1)), char(ByteAt(2)), char(ByteAt(3))}));
  EXPECT_EQ(WrongBytes(final, kSize), 0);
  thread.join();
  growth.Complete();
  EXPECT_FALSE(std::filesystem::exists(writing));
  EXPECT_EQ(std::filesystem::file_size(final), static_cast<std::uintmax_t>(kSize));
  EXPECT_EQ(WrongBytes(final, kSize), 0);  // now the file itself
}

TEST(GrowingFileTest, AFailedWriterStopsTheReadersWithItsMessageAndTheEarlierFileStays) {
  testing::TempDir dir;
  const std::string final = dir.File("Matchfile1.txt");
  const std::string writing = final + ".unfertig";
  testing::WriteFile(final, "eine Datei des Laufs davor");
  const std::string message = "Die Eingabedatei x.csv hat sich während der Umwandlung geändert.";
  {
    TGrowingFile growth(final, writing);
    Writer writer(growth, writing, 1 << 20);
    std::thread thread([&] {
      writer.Run();
      growth.Fail(message);
    });
    // The bytes that were written come; the next that were not raise the writer's message.
    EXPECT_EQ(WrongBytes(final, 1 << 20), 0);
    EXPECT_EQ(ErrorTextOf<EInOutError>([&] { WrongBytes(final, kSize); }), message);
    thread.join();
  }
  EXPECT_EQ(testing::ReadFile(final), "eine Datei des Laufs davor");
}

TEST(GrowingFileTest, AnAnnouncementWithdrawnBeforeTheEndStopsAWaitingReader) {
  testing::TempDir dir;
  const std::string final = dir.File("Matchfile1.txt");
  const std::string writing = final + ".unfertig";
  auto growth = std::make_unique<TGrowingFile>(final, writing);
  Writer writer(*growth, writing, 0);
  std::thread withdraw([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    growth.reset();
  });
  const std::string error = ErrorTextOf<EInOutError>([&] { WrongBytes(final, 10); });
  withdraw.join();
  EXPECT_EQ(error, "Das Schreiben der Datei \"" + final + "\" wurde abgebrochen.");
  // Without an announcement the name is an ordinary file name again.
  EXPECT_EQ(OpenForReading(final).path, final);
  EXPECT_EQ(OpenForReading(final).growth, nullptr);
}

// How many pages of [from, to) of the file are in the system's cache.
std::int64_t CachedPages(const std::string& name, std::int64_t from, std::int64_t to) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  const auto length = static_cast<std::size_t>(to - from);
  void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, from);
  ::close(fd);
  EXPECT_NE(map, MAP_FAILED);
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> resident((length + page - 1) / page);
  EXPECT_EQ(::mincore(map, length, resident.data()), 0);
  ::munmap(map, length);
  std::int64_t cached = 0;
  for (unsigned char r : resident) cached += r & 1;
  return cached;
}

// The conversion hands its file to the disk as it goes; the task reads it once, right behind,
// and lets go of what it has read a window behind itself, so that the cache does not grow with
// the file. Every byte still comes as written.
TEST(GrowingFileTest, AReaderRightBehindTheWriterLetsGoOfWhatItHasRead) {
  testing::TempDir dir;
  constexpr std::int64_t kWindow = WriteBehindSizes{}.window;
  constexpr std::int64_t kWhole = 5 * kWindow;
  {
    // Only where the file system lets clean pages go on request.
    const std::string probe = dir.File("probe.bin");
    testing::WriteFile(probe, std::string(1 << 20, 'x'));
    const int fd = ::open(probe.c_str(), O_RDONLY | O_CLOEXEC);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
    if (CachedPages(probe, 0, 1 << 20) != 0) GTEST_SKIP() << "the file system keeps its pages";
  }
  const std::string final = dir.File("Matchfile1.txt");
  const std::string writing = final + ".unfertig";
  TGrowingFile growth(final, writing);
  Writer writer(growth, writing, kWhole, kWhole, true);
  std::thread thread([&] { writer.Run(); });
  EXPECT_EQ(WrongBytes(final, kWhole, kWhole), 0);
  thread.join();
  // All but the last two windows have left the cache; the last window read is still in it.
  EXPECT_EQ(CachedPages(writing, 0, kWhole - 2 * kWindow), 0);
  EXPECT_GT(CachedPages(writing, kWhole - kWindow, kWhole), 0);
  growth.Complete();
}

}  // namespace
}  // namespace vld
