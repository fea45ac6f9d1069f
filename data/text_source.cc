#include "data/text_source.h"

#include <algorithm>
#include <cstring>

#include "data/data_access.h"
#include "platform/fatal.h"

namespace vld {
namespace {

constexpr std::int64_t kBlockBytes = 1 << 20;

}  // namespace

void TTextSourceReader::Open(const std::string& fileName) {
  if (file_.IsOpen()) Fatal("source file open twice");
  if (!FileExistsNotDirectory(fileName)) {
    throw EDataAccess(Format("Die Datei %s existiert nicht.", fileName.c_str()));
  }
  file_.SetName(fileName);
  file_.Open(kXanRead | kXanShareRead | kXanSequential);
  size_ = file_.Size();
  // The block holds at most the whole file: a small file costs no large buffer.
  const auto wanted = static_cast<std::size_t>(std::clamp<std::int64_t>(size_, 1, kBlockBytes));
  if (blockBytes_ < wanted) {
    block_ = std::make_unique_for_overwrite<char[]>(wanted);
    blockBytes_ = wanted;
  }
  char head[3] = {0, 0, 0};
  const std::int64_t headBytes = std::min<std::int64_t>(size_, 3);
  file_.ReadBytes(head, headBytes);
  if (headBytes >= 2 &&
      ((head[0] == '\xFF' && head[1] == '\xFE') || (head[0] == '\xFE' && head[1] == '\xFF'))) {
    file_.Close();
    throw EDataAccess(
        Format("Die Datei \"%s\" ist in UTF-16 gespeichert. Bitte speichern Sie sie "
               "als UTF-8 oder Windows-1252.",
               fileName.c_str()));
  }
  bom_ = headBytes == 3 && std::memcmp(head, "\xEF\xBB\xBF", 3) == 0;
  Rewind();
}

void TTextSourceReader::Close() {
  if (file_.IsOpen()) file_.Close();
  begin_ = end_ = 0;
}

void TTextSourceReader::Rewind() { ReadRange(bom_ ? 3 : 0, size_); }

void TTextSourceReader::ReadRange(std::int64_t begin, std::int64_t end) {
  filePosition_ = std::clamp<std::int64_t>(begin, 0, size_);
  limit_ = std::clamp<std::int64_t>(end, filePosition_, size_);
  begin_ = end_ = 0;
  lineNumber_ = 0;
}

bool TTextSourceReader::Fill() {
  if (filePosition_ >= limit_) return false;
  const std::int64_t count =
      std::min<std::int64_t>(static_cast<std::int64_t>(blockBytes_), limit_ - filePosition_);
  file_.SetPosition(filePosition_);
  file_.ReadBytes(block_.get(), count);
  filePosition_ += count;
  begin_ = 0;
  end_ = static_cast<std::size_t>(count);
  nextLf_ = nextCr_ = kNotSearched;
  return true;
}

std::size_t TTextSourceReader::FindInBlock(char c) const {
  const void* at = std::memchr(block_.get() + begin_, c, end_ - begin_);
  return at != nullptr ? static_cast<std::size_t>(static_cast<const char*>(at) - block_.get())
                       : end_;
}

bool TTextSourceReader::ReadLine(std::string& line, std::string& terminator) {
  line.clear();
  terminator.clear();
  if (begin_ == end_ && !Fill()) return false;
  ++lineNumber_;
  for (;;) {
    const char* start = block_.get() + begin_;
    const char* stop = block_.get() + end_;
    // The first CR or LF. The next of each in the block is searched once and kept until the
    // lines have passed it, so a file of CR or of LF alone is read in one sweep too.
    if (nextLf_ == kNotSearched || nextLf_ < begin_) nextLf_ = FindInBlock('\n');
    if (nextCr_ == kNotSearched || nextCr_ < begin_) nextCr_ = FindInBlock('\r');
    const char* p = block_.get() + std::min(nextLf_, nextCr_);
    line.append(start, p);
    if (static_cast<std::int64_t>(line.size()) > kMaxSourceLineBytes) {
      throw EDataAccess(
          Format("Die Datei \"%s\" hat in Zeile %lld mehr als %lld Zeichen; sie ist "
                 "wohl keine Textdatei.",
                 FileName().c_str(), static_cast<long long>(lineNumber_),
                 static_cast<long long>(kMaxSourceLineBytes)));
    }
    begin_ = static_cast<std::size_t>(p - block_.get());
    if (p != stop) {
      const char first = *p;
      ++begin_;
      terminator.assign(1, first);
      if (first == '\r') {
        if (begin_ == end_) Fill();  // the LF of a CR LF may start the next block
        if (begin_ != end_ && block_[begin_] == '\n') {
          ++begin_;
          terminator.push_back('\n');
        }
      }
      return true;
    }
    if (!Fill()) return true;  // the end of the file ends the last line
  }
}

CodePage DetectTextCodePage(const std::string& fileName) {
  TTextSourceReader source;
  source.Open(fileName);
  if (source.HasByteOrderMark()) return CodePage::kUtf8;
  source.Close();
  // The whole file as one stream of blocks, not line by line: line breaks are ASCII, and a
  // valid text starts a sequence at every byte that is not a continuation byte, so a block
  // checked up to its last such byte, with the rest carried into the next block, says what the
  // lines say.
  TXanFile file(fileName);
  file.Open(kXanRead | kXanShareRead | kXanSequential);
  const std::int64_t size = file.Size();
  const auto blockBytes = static_cast<std::size_t>(std::clamp<std::int64_t>(size, 1, kBlockBytes));
  constexpr std::size_t kLongestSequence = 4;
  auto block = std::make_unique_for_overwrite<char[]>(blockBytes + kLongestSequence);
  std::size_t carried = 0;
  for (std::int64_t at = 0; at < size;) {
    const auto count = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(blockBytes), size - at));
    file.ReadBytes(block.get() + carried, static_cast<std::int64_t>(count));
    at += static_cast<std::int64_t>(count);
    const std::size_t filled = carried + count;
    std::size_t cut = filled;
    if (at < size) {
      // Before the last lead byte among the last few: its sequence may go on in the next block.
      for (std::size_t i = filled; i > 0 && filled - i < kLongestSequence; --i) {
        const auto b = static_cast<std::uint8_t>(block[i - 1]);
        if ((b & 0xC0) == 0x80) continue;
        if (b >= 0xC0) cut = i - 1;
        break;
      }
    }
    if (!IsValidUtf8(std::string_view(block.get(), cut))) return CodePage::k1252;
    carried = filled - cut;
    std::memmove(block.get(), block.get() + cut, carried);
  }
  return CodePage::kUtf8;
}

void CheckSourceText(const std::string& fileName, std::string_view text, std::int64_t line,
                     CodePage codePage, bool allowZeroBytes) {
  if (!allowZeroBytes && text.find('\0') != std::string_view::npos) {
    throw EDataAccess(
        Format("Die Datei \"%s\" enthält in Zeile %lld ein Nullbyte; sie ist keine "
               "Textdatei.",
               fileName.c_str(), static_cast<long long>(line)));
  }
  if (codePage == CodePage::kUtf8 && !IsValidUtf8(text)) {
    throw EDataAccess(Format("Die Datei \"%s\" ist in Zeile %lld nicht gültig in UTF-8 kodiert.",
                             fileName.c_str(), static_cast<long long>(line)));
  }
}

}  // namespace vld
