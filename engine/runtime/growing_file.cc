/*
 * Lets a thread read a file that another thread of the process is still writing. A process-wide
 * registry maps the normalized absolute final name to a TGrowth that the writer shares with its
 * readers. The writer's TGrowingFile announces the file, reports its progress through Grew and
 * ends with Complete, which renames the file, or with Fail; its destructor withdraws the entry and
 * turns an unfinished file into a failed one. Readers open through OpenGrowing, which finds the
 * name being written through OpenForReading, and call AwaitBytes before each read, which waits on
 * the shared condition variable. Both the registry and a TGrowth are locked in that order, in
 * Complete as in OpenForReading.
 */
#include "engine/runtime/growing_file.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>

#include "engine/runtime/short_string.h"
#include "platform/errors.h"
#include "platform/fatal.h"

namespace vld {

// written, complete and failed are guarded by mutex; grown is notified after every change so that
// waiting readers test their condition again.
struct TGrowth {
  std::mutex mutex;
  std::condition_variable grown;
  std::int64_t written = 0;
  bool complete = false;
  bool failed = false;
  std::string message;
  std::string writingName;
};

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<TGrowth>> files;  // by key
  // Kept next to the map so that OpenForReading can skip both the lock and the path work while
  // nothing is announced.
  std::atomic<int> count{0};
};

Registry& Files() {
  static Registry registry;
  return registry;
}

// When absolute() fails the name is used as it is; lexically_normal resolves "." and ".." without
// touching the disk, so "a/./b/../c" under /work becomes "/work/a/c".
std::string KeyOf(const std::string& name) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::absolute(name, error);
  if (error) return name;
  return path.lexically_normal().string();
}

}  // namespace

TGrowingFile::TGrowingFile(const std::string& finalName, std::string writingName)
    : key_(KeyOf(finalName)), finalName_(finalName), growth_(std::make_shared<TGrowth>()) {
  growth_->writingName = std::move(writingName);
  Registry& r = Files();
  std::lock_guard lock(r.mutex);
  // A second announcement of the same key would leave two writers behind one shared growth, so it
  // is a fatal error instead.
  if (!r.files.emplace(key_, growth_).second) Fatal("growing file announced twice");
  r.count.fetch_add(1);
}

TGrowingFile::~TGrowingFile() {
  {
    std::lock_guard lock(growth_->mutex);
    // The abort message is set only when neither Complete nor Fail came first, so an earlier
    // message stays.
    if (!growth_->complete && !growth_->failed) {
      growth_->failed = true;
      growth_->message = "Das Schreiben der Datei \"" + finalName_ + "\" wurde abgebrochen.";
    }
  }
  growth_->grown.notify_all();
  Registry& r = Files();
  std::lock_guard lock(r.mutex);
  r.files.erase(key_);
  r.count.fetch_sub(1);
}

void TGrowingFile::Grew(std::int64_t bytes) {
  {
    std::lock_guard lock(growth_->mutex);
    // The total written is stored, not added up: bytes counts from the start of the file.
    growth_->written = bytes;
  }
  growth_->grown.notify_all();
}

void TGrowingFile::Complete() {
  // Under the registry's lock: a reader that opens the file now finds it by one name or the
  // other, never by neither.
  Registry& r = Files();
  {
    std::lock_guard lock(r.mutex);
    // If the rename raises, complete stays false, and the destructor later turns the file into a
    // failed one.
    RenameOrRaise(growth_->writingName, finalName_);
    std::lock_guard growthLock(growth_->mutex);
    growth_->complete = true;
  }
  growth_->grown.notify_all();
}

void TGrowingFile::Fail(const std::string& message) {
  {
    std::lock_guard lock(growth_->mutex);
    // Whichever of Complete and Fail comes first decides; a later Fail does nothing.
    if (growth_->complete || growth_->failed) return;
    growth_->failed = true;
    growth_->message = message;
  }
  growth_->grown.notify_all();
}

TGrowingOpen OpenForReading(const std::string& name) {
  Registry& r = Files();
  if (r.count.load() == 0) return {name, nullptr};
  const std::string key = KeyOf(name);
  std::lock_guard lock(r.mutex);
  const auto it = r.files.find(key);
  if (it == r.files.end()) return {name, nullptr};
  std::lock_guard growthLock(it->second->mutex);
  // A completed file already carries its final name and has every byte, so the reader opens that
  // name and never waits.
  if (it->second->complete) return {name, nullptr};
  // The shared pointer keeps the growth alive for the reader even after the writer's TGrowingFile
  // is gone.
  return {it->second->writingName, it->second};
}

int OpenGrowing(const std::string& name, bool reading, const std::function<int(const char*)>& open,
                std::shared_ptr<TGrowth>& growth) {
  TGrowingOpen target{name, nullptr};
  int fd = -1;
  // The second attempt covers a rename between lookup and open: the name being written gives
  // ENOENT, and the new lookup finds the file complete under its final name. Without reading, or
  // with no growth, the loop ends after one attempt.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (reading) target = OpenForReading(name);
    fd = open(target.path.c_str());
    if (fd >= 0 || errno != ENOENT || !target.growth) break;
  }
  growth = fd >= 0 ? std::move(target.growth) : nullptr;
  return fd;
}

void AwaitBytes(const std::shared_ptr<TGrowth>& growth, std::int64_t end) {
  if (!growth) return;
  std::unique_lock lock(growth->mutex);
  growth->grown.wait(lock,
                     [&] { return growth->complete || growth->failed || growth->written >= end; });
  // Bytes written before a failure can still be read: with 1000 bytes written and then a failure,
  // an end of 800 returns, while 1200 raises the writer's message.
  if (growth->complete || growth->written >= end) return;
  throw EInOutError(growth->message);
}

}  // namespace vld
