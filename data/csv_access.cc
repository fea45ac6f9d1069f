/*
 * Reads a delimited text file as a data source. Initialize measures every record once to count
 * them and give each described field a position and a width, splitting a large file between two
 * threads. First rewinds the file. On more than one core it also starts a helper that reads,
 * checks and splits batches of up to 1024 records into one of two buffers while the caller takes
 * from the other. Peek is where every record reaches the caller, from reader_ or from a batch, and
 * ReadRecord makes it the current values. Errors found ahead are held back until their record's
 * turn, so the records before a bad one are still delivered.
 */
#include "data/csv_access.h"

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "data/code_pages.h"
#include "engine/files/xan_file.h"
#include "platform/checked.h"
#include "platform/fatal.h"

namespace vld {

TCSVAccess::~TCSVAccess() { Close(); }

void TCSVAccess::SetFileName(const std::string& fileName) {
  // Separator, quote and file name fix the layout and the reader of an active object, so each
  // setter refuses while active and then changes nothing.
  if (Active()) {
    throw EDataAccess("Änderung des Dateinamens im initialisierten Zustand nicht möglich!");
  }
  fileName_ = fileName;
}

void TCSVAccess::SetSeparator(char separator) {
  if (Active()) {
    throw EDataAccess("Änderung des Trennzeichens im initialisierten Zustand nicht möglich!");
  }
  separator_ = separator;
}

void TCSVAccess::SetQuote(char quote) {
  if (Active()) {
    throw EDataAccess("Änderung des Begrenzungszeichens im initialisierten Zustand nicht möglich!");
  }
  quote_ = quote;
}

void TCSVAccess::SetHeader(bool header) {
  CheckNotActive();
  header_ = header;
}

void TCSVAccess::SetStrictFieldCount(bool strict) {
  CheckNotActive();
  strict_ = strict;
}

// A zero separator prints as "(keiner)"; the quote is appended as one character whatever its
// value.
std::string TCSVAccess::Description() {
  return "Kommata-getrennte Datei - " + fileName_ + "\r\n" +
         "Codepage: " + std::string(CodePageName(codePage)) + " Quote: " + std::string(1, quote_) +
         " Trenner:" + (separator_ != 0 ? std::string(1, separator_) : std::string("(keiner)"));
}

std::int64_t TCSVAccess::RecordCount() {
  CheckActive();
  return recordCount_;
}

bool TCSVAccess::NextRecord(TCsvRecordReader& reader, std::string& record,
                            std::int64_t& line) const {
  if (!reader.Next(record, line)) return false;
  CheckSourceText(fileName_, record, line, codePage, /*allowZeroBytes=*/false);
  return true;
}

void TCSVAccess::SplitChecked(const std::string& record, std::int64_t line,
                              std::vector<std::string>& values) const {
  // Extra values pass, and with strict_ only empty ones do: "x;y;;" passes for two fields, "x;y;z"
  // fails. The message gives the full value count, e.g. 3 of 2 expected. After a normal return,
  // values holds at least descs_.size() entries, which Measure indexes without a check.
  SplitCsvRecord(record, separator_, quote_, values);
  const std::size_t described = descs_.size();
  bool extra = false;
  if (strict_) {
    for (std::size_t i = described; i < values.size(); ++i) extra |= !values[i].empty();
  }
  if (values.size() < described || extra) {
    throw EDataAccess(
        Format("%s ist keine gültige CSV-Datei: Zeile %lld hat %zu Felder, erwartet "
               "werden %zu.",
               fileName_.c_str(), static_cast<long long>(line), values.size(), described));
  }
}

// ---- Reading ahead --------------------------------------------------------------------------

namespace {
constexpr std::size_t kReadAhead = 1024;  // records of one batch
}  // namespace

void TCSVAccess::FillAhead(Ahead& batch) {
  ScopedFatalHook hook(ThrowingFatalHook);
  batch.end = false;
  batch.failure = nullptr;
  batch.inSplit = false;
  std::size_t count = 0;
  for (; count < kReadAhead; ++count) {
    try {
      // A read failure leaves count at the failed record, so that record is not in the batch, and
      // Peek raises the failure once the records before it are taken.
      if (!NextRecord(*reader_, batch.records[count], batch.lines[count])) {
        batch.end = true;
        break;
      }
    } catch (...) {
      batch.failure = std::current_exception();
      break;
    }
    try {
      // A split failure counts its record in, so Peek still hands the record out and ReadRecord
      // raises the failure when it is fetched, with CurrentLine at its line.
      SplitChecked(batch.records[count], batch.lines[count], batch.values[count]);
    } catch (...) {
      batch.failure = std::current_exception();
      batch.inSplit = true;
      ++count;
      break;
    }
  }
  batch.count = count;
}

void TCSVAccess::StartAhead() {
  Ahead& batch = ahead_[current_ ^ 1];
  helperBusy_ = true;
  helper_->Start([this, &batch] { FillAhead(batch); });
}

void TCSVAccess::StopAhead() {
  // The wait must come before anything touches reader_ or a batch again, since the helper reads
  // the one and writes the other.
  if (helperBusy_) helper_->Wait();
  helperBusy_ = false;
  readingAhead_ = false;
}

void TCSVAccess::Initialize(const TFieldDescs& descs) {
  CheckNotActive();
  if (!FileExistsNotDirectory(fileName_)) {
    throw EDataAccess(Format("Die Datei %s existiert nicht.", fileName_.c_str()));
  }
  source_.Open(fileName_);
  // A byte-order mark overrides the configured codePage, and the change stays after Close.
  if (source_.HasByteOrderMark()) codePage = CodePage::kUtf8;
  descs_ = descs;
  // Positions and lengths given by the caller are dropped; Analyze sets them from the file.
  for (TFieldDesc& d : descs_) d.position = d.length = 0;
  values_.assign(descs_.size(), std::string());
  try {
    Analyze();
  } catch (...) {
    source_.Close();
    reader_.reset();
    throw;
  }
  SetActive(true);
}

namespace {
// A file from this size on is measured in two halves, one on each core.
constexpr std::int64_t kHalvesFrom = std::int64_t{8} << 20;
}  // namespace

TCSVAccess::Measures TCSVAccess::Measure(TTextSourceReader& source, bool header) const {
  TCsvRecordReader reader(source, separator_, quote_);
  Measures m;
  m.width.assign(descs_.size(), 0);
  // Without a header the first record already counts as data.
  m.headerSeen = !header;
  std::string record;
  std::vector<std::string> values;
  std::int64_t line = 0;
  while (NextRecord(reader, record, line)) {
    if (!m.headerSeen) {
      m.headerSeen = true;
      continue;
    }
    SplitChecked(record, line, values);
    m.count = CheckedAdd<std::int64_t>(m.count, 1);
    for (std::size_t k = 0; k < m.width.size(); ++k) {
      // A width at the cap cannot grow, so its text length is not computed again.
      if (m.width[k] >= kMaxFieldWidth) continue;
      const std::size_t w = RecordTextLength(values[k], codePage);
      m.width[k] =
          std::max(m.width[k], static_cast<std::int32_t>(std::min<std::size_t>(w, kMaxFieldWidth)));
    }
  }
  return m;
}

// The second half of a large file begins after the first line break behind its middle and is
// measured on the helper while this thread measures the first. The halves count only when both
// went through: a quoted value across the cut shows as an open quote at the end of the first
// half. Anything else (an error, which the first half may hold too) is measured again from the
// start on one thread, which names the first bad record as always.
std::optional<TCSVAccess::Measures> TCSVAccess::MeasureInHalves() {
  // The three bytes of a UTF-8 byte-order mark belong to neither half.
  const std::int64_t start = source_.HasByteOrderMark() ? 3 : 0;
  const std::int64_t size = source_.FileSize();
  if (size - start < kHalvesFrom || std::thread::hardware_concurrency() < 2) return std::nullopt;
  std::int64_t cut = -1;
  {
    TXanFile file(fileName_);
    file.Open(kXanRead | kXanShareRead);
    std::string probe(1 << 16, '\0');
    // Reads 64 KiB pieces from the middle onward until a line feed turns up. Finding none, or
    // finding one only at the very end, means the file is measured whole.
    for (std::int64_t at = start + (size - start) / 2; cut < 0 && at < size;) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(probe.size()), size - at));
      file.SetPosition(at);
      file.ReadBytes(probe.data(), static_cast<std::int64_t>(n));
      const std::size_t lf = probe.find('\n');
      if (lf < n) cut = at + static_cast<std::int64_t>(lf) + 1;
      at += static_cast<std::int64_t>(n);
    }
  }
  if (cut < 0 || cut >= size) return std::nullopt;

  TTextSourceReader second;
  second.Open(fileName_);
  second.ReadRange(cut, size);
  std::optional<Measures> later;
  if (!helper_) helper_ = std::make_unique<THelperThread>();
  // second and later are captured by reference; both measures catch everything, so Wait is always
  // reached before they leave scope.
  helper_->Start([&] {
    try {
      later = Measure(second, /*header=*/false);
    } catch (...) {
      later.reset();
    }
  });
  std::optional<Measures> first;
  try {
    source_.ReadRange(start, cut);
    first = Measure(source_, header_);
  } catch (...) {
    first.reset();
  }
  helper_->Wait();
  source_.Rewind();
  if (!first || !later) return std::nullopt;
  // Counts add and widths take the larger of the two halves, e.g. 27 and 77 give 77.
  first->count = CheckedAdd(first->count, later->count);
  for (std::size_t k = 0; k < first->width.size(); ++k) {
    first->width[k] = std::max(first->width[k], later->width[k]);
  }
  return first;
}

void TCSVAccess::Analyze() {
  if (!source_.IsOpen()) Fatal("CSV analysis without an open file");
  // A helper still reading ahead shares source_, so it is stopped before the width pass reads from
  // it.
  StopAhead();
  std::optional<Measures> m = MeasureInHalves();
  if (!m) {
    source_.Rewind();
    m = Measure(source_, header_);
  }
  // A file without data records is an error whose message tells whether a header row was there.
  if (m->count == 0) {
    throw EDataAccess(
        header_ && m->headerSeen
            ? Format("Die Datei \"%s\" enthält nur die Kopfzeile und keine "
                     "Datensätze.",
                     fileName_.c_str())
            : Format("Die Datei \"%s\" enthält keine Datensätze.", fileName_.c_str()));
  }
  // Fields are laid end to end from position 1, each at least one wide: widths 1, 3 and 2 give
  // positions 1, 2 and 5.
  std::int32_t position = 1;
  for (std::size_t k = 0; k < descs_.size(); ++k) {
    descs_[k].position = position;
    descs_[k].length = std::max(m->width[k], 1);
    position = CheckedAdd(position, descs_[k].length);
  }
  recordCount_ = m->count;
}

void TCSVAccess::Close() {
  StopAhead();
  if (!Active()) return;
  reader_.reset();
  source_.Close();
  hasNext_ = false;
  SetActive(false);
}

void TCSVAccess::First() {
  CheckActive();
  // The helper is stopped before the rewind, since it may be reading through reader_ at this
  // moment.
  StopAhead();
  source_.Rewind();
  reader_ = std::make_unique<TCsvRecordReader>(source_, separator_, quote_);
  hasNext_ = false;
  nextFailure_ = nullptr;
  line_ = 0;
  // The header is read and dropped; a header failing the text check raises here.
  if (header_) {
    std::string headerRecord;
    std::int64_t headerLine = 0;
    NextRecord(*reader_, headerRecord, headerLine);
  }
  if (readAhead_ && std::thread::hardware_concurrency() > 1) {
    if (!helper_) helper_ = std::make_unique<THelperThread>();
    for (Ahead& batch : ahead_) {
      batch.records.resize(kReadAhead);
      batch.values.resize(kReadAhead);
      batch.lines.resize(kReadAhead);
      batch.count = 0;
      batch.end = false;
      batch.failure = nullptr;
    }
    readingAhead_ = true;
    current_ = 0;
    taken_ = 0;
    // With current_ 0 and an empty batch 0, the helper fills batch 1. The first Peek finds batch 0
    // used up, waits, switches to batch 1 and sets the helper on batch 0.
    StartAhead();
  }
}

bool TCSVAccess::Peek() {
  if (hasNext_) return true;
  if (!readingAhead_) {
    if (!reader_) Fatal("CSV read before First");
    hasNext_ = NextRecord(*reader_, next_, nextLine_);
    nextSplit_ = false;
    return hasNext_;
  }
  Ahead* batch = &ahead_[current_];
  // A used-up batch is swapped only when it ended by neither end of file nor failure; otherwise
  // nothing is pending on the other batch.
  if (taken_ == batch->count && batch->failure == nullptr && !batch->end) {
    // Take the batch the helper has read, and let it read the next.
    helper_->Wait();
    helperBusy_ = false;
    current_ ^= 1;
    taken_ = 0;
    batch = &ahead_[current_];
    if (batch->failure == nullptr && !batch->end) StartAhead();
  }
  // After the end of the file this returns false on every later call. A read failure is raised
  // here, from Eof or Fetch, and later Peeks read straight from reader_.
  if (taken_ == batch->count) {
    if (batch->failure == nullptr) return false;
    readingAhead_ = false;  // the reader stands behind the record that failed
    RaiseHere(std::exchange(batch->failure, nullptr));
  }
  const std::size_t k = taken_++;
  // The swaps hand the record over and give the old buffers back to the batch for reuse.
  next_.swap(batch->records[k]);
  nextLine_ = batch->lines[k];
  nextValues_.swap(batch->values[k]);
  nextSplit_ = true;
  // A record whose split failed is the last in its batch. Its error waits in nextFailure_ until
  // this record is fetched, not merely peeked.
  if (taken_ == batch->count && batch->inSplit) {
    nextFailure_ = std::exchange(batch->failure, nullptr);
    batch->inSplit = false;
    readingAhead_ = false;  // the reader stands behind this record
  }
  hasNext_ = true;
  return true;
}

bool TCSVAccess::Eof() {
  CheckActive();
  return !Peek();
}

void TCSVAccess::ReadRecord() {
  CheckActive();
  if (!Peek()) {
    throw EDataAccess(Format("Die Datei %s hat keine weiteren Datensätze.", fileName_.c_str()));
  }
  // line_ is set before any split error, so CurrentLine names the bad record.
  record_.swap(next_);
  line_ = nextLine_;
  hasNext_ = false;
  if (!nextSplit_) {
    SplitChecked(record_, line_, values_);
    return;
  }
  if (nextFailure_ != nullptr) RaiseHere(std::exchange(nextFailure_, nullptr));
  values_.swap(nextValues_);
}

void TCSVAccess::Fetch() { ReadRecord(); }

std::string TCSVAccess::GetField(std::int32_t index) {
  CheckActive();
  CheckIndex(index);
  return values_[static_cast<std::size_t>(index)];
}

std::string_view TCSVAccess::FieldText(std::int32_t index) {
  CheckActive();
  CheckIndex(index);
  // The view points into values_, which the next Fetch refills or swaps; it is good only until
  // then.
  return values_[static_cast<std::size_t>(index)];
}

std::int32_t TCSVAccess::CountFields() {
  // An active object gives -1 without touching the file; any std::exception from ColumnNames, such
  // as an empty file, also gives -1.
  if (Active() || !FileExistsNotDirectory(fileName_)) return -1;
  try {
    return static_cast<std::int32_t>(ColumnNames().size());
  } catch (const std::exception&) {
    return -1;
  }
}

std::vector<std::string> TCSVAccess::ColumnNames() {
  CheckNotActive();
  TTextSourceReader source;
  source.Open(fileName_);
  // As in Initialize, a byte-order mark switches codePage to UTF-8, and the change outlasts the
  // call.
  if (source.HasByteOrderMark()) codePage = CodePage::kUtf8;
  TCsvRecordReader reader(source, separator_, quote_);
  std::string record;
  std::int64_t line = 0;
  if (!reader.Next(record, line)) {
    throw EDataAccess(Format("Die Datei \"%s\" ist leer.", fileName_.c_str()));
  }
  // Only the text check applies; the values are not compared with any description, so any count is
  // returned.
  CheckSourceText(fileName_, record, line, codePage, /*allowZeroBytes=*/false);
  std::vector<std::string> names;
  SplitCsvRecord(record, separator_, quote_, names);
  return names;
}

}  // namespace vld
