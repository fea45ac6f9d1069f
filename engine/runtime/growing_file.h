// Files that another thread of the process is still writing.
//
// A user's source is converted into the engine's input file while the task already sorts the
// first records of it. The writer announces the file by its final name and the name it writes
// under, with the file already at its final size, so whoever measures the file sees it whole.
// Opening the final name for reading (TFile, TXanFile) opens the file being written; a read of
// such a file waits until the bytes it needs are written. When the writer is done it gives the
// file its final name; when it fails, a read of bytes it did not write raises its message.
//
// Names are compared as absolute paths with "." and ".." resolved (the file itself need not
// exist yet). With no file announced, opening costs one atomic load.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vld {

// What readers of one announced file share with its writer.
struct TGrowth;

class TGrowingFile {
 public:
  // Announces `finalName` as written under `writingName`. REQUIRES: no other announcement of
  // the same final name.
  TGrowingFile(const std::string& finalName, std::string writingName);
  // Withdraws the announcement; a file neither completed nor failed fails with "abgebrochen".
  ~TGrowingFile();
  TGrowingFile(const TGrowingFile&) = delete;
  TGrowingFile& operator=(const TGrowingFile&) = delete;

  // The first `bytes` bytes of the file are written.
  void Grew(std::int64_t bytes);
  // Renames the file being written to its final name (raising what the rename raises); reads
  // no longer wait.
  void Complete();
  // Reads raise EInOutError with `message`.
  void Fail(const std::string& message);

 private:
  std::string key_;
  std::string finalName_;
  std::shared_ptr<TGrowth> growth_;
};

// How a reader opens `name`: the path to open, and the growth to wait for (none when the file
// is not being written).
struct TGrowingOpen {
  std::string path;
  std::shared_ptr<TGrowth> growth;
};
TGrowingOpen OpenForReading(const std::string& name);

// Opens `name` with `open` (a path to a descriptor, or -1 with errno set): when `reading`, the
// file being written under its announced name, once more by its final name when it took that
// name in between. `growth` receives what the reads must wait for.
int OpenGrowing(const std::string& name, bool reading, const std::function<int(const char*)>& open,
                std::shared_ptr<TGrowth>& growth);

// Waits until the first `end` bytes are written; raises EInOutError with the writer's message
// when it failed. Does nothing without a growth.
void AwaitBytes(const std::shared_ptr<TGrowth>& growth, std::int64_t end);

}  // namespace vld
