/*
 * Reads, splits and writes delimited text records with a configurable separator and quote
 * character. TCsvRecordReader joins physical lines into one record for as long as TCsvQuoteState,
 * fed the same text, reports an open quoted value, so a value may span line breaks. SplitCsvRecord
 * then cuts such a record into values and undoes doubled quotes. AppendCsvValue writes values back
 * in a form SplitCsvRecord reads the same way. DetectCsvSeparator guesses the separator by
 * splitting sample lines with each candidate and keeping the one whose count stays steady.
 */
#include "data/csv_format.h"

#include <array>
#include <cstring>
#include <map>

#include "data/data_access.h"
#include "platform/fatal.h"

namespace vld {

// The state carries over between calls, so a record can be fed line by line with its terminators
// in between; the reader resets it before each record. A quote opens a quoted value only at the
// start of a field, and inside one a doubled quote keeps the value quoted.
void TCsvQuoteState::Feed(std::string_view text) {
  // Most lines hold no quote: outside a quoted value the state then only follows the
  // separators, and where it ends depends on the last character alone.
  if ((state_ == State::kFieldStart || state_ == State::kUnquoted) && !text.empty() &&
      std::memchr(text.data(), quote_, text.size()) == nullptr) {
    // For example, with separator ';' the text "a;b;" ends at a field start and "a;b" ends inside
    // an unquoted value.
    state_ = text.back() == separator_ ? State::kFieldStart : State::kUnquoted;
    return;
  }
  for (char c : text) {
    switch (state_) {
      case State::kFieldStart:
        state_ = c == quote_       ? State::kQuoted
                 : c == separator_ ? State::kFieldStart
                                   : State::kUnquoted;
        break;
      case State::kUnquoted:
        if (c == separator_) state_ = State::kFieldStart;
        break;
      case State::kQuoted:
        if (c == quote_) state_ = State::kQuoteInQuoted;
        break;
      case State::kQuoteInQuoted:
        // The quote just seen was either the first of a doubled quote, which goes back to quoted,
        // or the closing one; text after a closing quote up to the next separator counts as
        // unquoted.
        state_ = c == quote_       ? State::kQuoted
                 : c == separator_ ? State::kFieldStart
                                   : State::kUnquoted;
        break;
    }
  }
}

// A record with k separators outside quotes gives k + 1 values, so an empty record gives one empty
// value and a trailing separator gives a trailing empty one.
void SplitCsvRecord(std::string_view record, char separator, char quote,
                    std::vector<std::string>& values) {
  // The strings of `values` are reused, so a record of the same shape allocates nothing.
  std::size_t n = 0;
  // Hands out the next slot, either clearing a reused string or appending a new one; n counts the
  // values of this record.
  auto next = [&]() -> std::string& {
    if (n == values.size()) values.emplace_back();
    std::string& value = values[n++];
    value.clear();
    return value;
  };
  if (record.find(quote) == std::string_view::npos) {  // the common case: no quoting at all
    std::size_t start = 0;
    for (;;) {
      const std::size_t end = record.find(separator, start);
      if (end == std::string_view::npos) {
        next().assign(record.substr(start));
        break;
      }
      next().assign(record.substr(start, end - start));
      start = end + 1;
    }
    // Drops the values left over from an earlier, longer record.
    values.resize(n);
    return;
  }
  enum class State { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted } state = State::kFieldStart;
  // The first value exists before any character is read, so a record that starts with a separator
  // begins with an empty value.
  std::string* value = &next();
  for (char c : record) {
    switch (state) {
      case State::kFieldStart:
        if (c == quote) {
          state = State::kQuoted;
        } else if (c == separator) {
          value = &next();
        } else {
          value->push_back(c);
          state = State::kUnquoted;
        }
        break;
      case State::kUnquoted:
        if (c == separator) {
          value = &next();
          state = State::kFieldStart;
        } else {
          // A quote inside an unquoted value is kept as a plain character: ab"c stays ab"c.
          value->push_back(c);
        }
        break;
      case State::kQuoted:
        if (c == quote) {
          state = State::kQuoteInQuoted;
        } else {
          value->push_back(c);
        }
        break;
      // Both "a""b" giving a"b and "ab"c giving abc pass through here, because text after a
      // closing quote is added to the same value.
      case State::kQuoteInQuoted:
        if (c == quote) {
          value->push_back(c);
          state = State::kQuoted;
        } else if (c == separator) {
          value = &next();
          state = State::kFieldStart;
        } else {
          value->push_back(c);
          state = State::kUnquoted;
        }
        break;
    }
  }
  values.resize(n);
}

// Returns false only when the source ends before a new record starts; `line` gets the number of
// the record's first physical line. Empty lines are skipped between records but kept inside an
// open quoted value.
bool TCsvRecordReader::Next(std::string& record, std::int64_t& line) {
  record.clear();
  do {
    if (!source_.ReadLine(line_, terminator_)) return false;
  } while (line_.empty());
  line = source_.LineNumber();
  state_.Reset();
  state_.Feed(line_);
  record = line_;
  while (state_.Open()) {
    // ReadLine overwrites terminator_ with the next line's terminator, so the terminator that
    // separated the two lines is copied first and put back into the record between them. With no
    // terminator or no further line, the quote can never close.
    const std::string terminator = terminator_;
    if (terminator.empty() || !source_.ReadLine(line_, terminator_)) {
      throw EDataAccess(
          Format("%s ist keine gültige CSV-Datei: das Anführungszeichen des "
                 "Datensatzes in Zeile %lld wird nicht geschlossen.",
                 source_.FileName().c_str(), static_cast<long long>(line)));
    }
    // The terminator is fed too, so the quote state sees exactly the text the record receives.
    state_.Feed(terminator);
    state_.Feed(line_);
    record += terminator;
    record += line_;
    if (static_cast<std::int64_t>(record.size()) > kMaxSourceLineBytes) {
      throw EDataAccess(
          Format("%s ist keine gültige CSV-Datei: der Datensatz ab Zeile %lld ist "
                 "länger als %lld Zeichen.",
                 source_.FileName().c_str(), static_cast<long long>(line),
                 static_cast<long long>(kMaxSourceLineBytes)));
    }
  }
  return true;
}

// With quote '"', a"b becomes "a""b". A leading blank also forces quotes, while other values are
// written as they are.
void AppendCsvValue(std::string& out, std::string_view value, char separator, char quote) {
  const bool needsQuotes =
      value.find_first_of(std::string{separator, quote, '\r', '\n'}) != std::string_view::npos ||
      (!value.empty() && value.front() == ' ');
  if (!needsQuotes) {
    out.append(value);
    return;
  }
  out.push_back(quote);
  for (char c : value) {
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
}

// Returns nullopt when the file has no non-empty line or when its first non-empty line holds none
// of the candidates.
std::optional<char> DetectCsvSeparator(const std::string& fileName, char quote) {
  constexpr std::array<char, 4> kCandidates = {';', ',', '\t', '|'};
  constexpr int kSampleRecords = 200;
  TTextSourceReader source;
  source.Open(fileName);
  std::vector<std::array<std::size_t, 4>> counts;
  std::string line, terminator;
  // Counted per physical line outside quoted values; good enough to tell the separator.
  while (static_cast<int>(counts.size()) < kSampleRecords && source.ReadLine(line, terminator)) {
    if (line.empty()) continue;
    std::array<std::size_t, 4> c{};
    for (std::size_t k = 0; k < kCandidates.size(); ++k) {
      std::vector<std::string> values;
      SplitCsvRecord(line, kCandidates[k], quote, values);
      // SplitCsvRecord gives at least one value for a non-empty line, so this is the number of
      // separators outside quotes.
      c[k] = values.size() - 1;
    }
    counts.push_back(c);
  }
  source.Close();
  if (counts.empty()) return std::nullopt;
  // The first sampled line sets each candidate's expected count. The winner is the candidate most
  // lines agree with, then the one with more separators, then the earlier in kCandidates. For
  // example, if the first line has 3 ';' and 1 ',', and all lines have 3 ';' while the commas
  // vary, ';' wins.
  int best = -1;
  std::size_t bestAgree = 0, bestCount = 0;
  for (std::size_t k = 0; k < kCandidates.size(); ++k) {
    const std::size_t first = counts[0][k];
    if (first == 0) continue;
    std::size_t agree = 0;
    for (const auto& c : counts) agree += c[k] == first ? 1 : 0;
    if (best < 0 || agree > bestAgree || (agree == bestAgree && first > bestCount)) {
      best = static_cast<int>(k);
      bestAgree = agree;
      bestCount = first;
    }
  }
  if (best < 0) return std::nullopt;
  return kCandidates[static_cast<std::size_t>(best)];
}

}  // namespace vld
