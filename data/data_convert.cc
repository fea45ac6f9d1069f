/*
 * Implements the steps of TDataConverter, which share their state through members. Classify fills
 * map1_ and map2_, Pair rewrites entries to partner indexes, BuildLayout turns the maps into
 * layout_ and recordLength_, and WriteFile reads both for every record. Record numbers of file 2
 * continue from the count of file 1, so file 1 has to be written first, as Execute does.
 */
#include "data/data_convert.h"

#include <algorithm>

#include "data/code_pages.h"
#include "data/field_types.h"
#include "engine/files/xan_file.h"
#include "engine/runtime/growing_file.h"
#include "platform/checked.h"
#include "platform/fatal.h"

namespace vld {
namespace {

// Gives one entry per field of `src`, in field order; only typed fields become candidates for
// pairing and for the layout.
TIntArray ClassifyFields(TDataAccess& src) {
  TIntArray map;
  const std::int32_t count = src.FieldCount();
  for (std::int32_t i = 0; i < count; ++i) {
    map.push_back(IsTypedField(src.GetFieldDesc(i).typ) ? kFieldUnpaired : kFieldIgnored);
  }
  return map;
}

// A negative length counts as 0 and a longer one as kMaxFieldWidth.
std::int32_t Width(std::int32_t length) { return std::clamp(length, 0, kMaxFieldWidth); }

}  // namespace

void TDataConverter::Classify(TDataAccess& src1, TDataAccess* src2) {
  map1_ = ClassifyFields(src1);
  map2_ = src2 != nullptr ? ClassifyFields(*src2) : TIntArray();
}

// Pairing is greedy in field order: each unpaired source-1 field takes the first still unpaired
// source-2 field of the same type. With two fields of one type in source 1 and one in source 2,
// the first pairs and the second stays unpaired.
void TDataConverter::Pair(TDataAccess& src1, TDataAccess* src2) {
  if (src2 == nullptr) return;
  for (std::size_t i = 0; i < map1_.size(); ++i) {
    if (map1_[i] != kFieldUnpaired) continue;
    const std::int32_t typ1 = src1.GetFieldDesc(static_cast<std::int32_t>(i)).typ;
    for (std::size_t j = 0; j < map2_.size(); ++j) {
      if (map2_[j] != kFieldUnpaired) continue;
      if (src2->GetFieldDesc(static_cast<std::int32_t>(j)).typ != typ1) continue;
      map1_[i] = static_cast<std::int32_t>(j);
      map2_[j] = static_cast<std::int32_t>(i);
      break;
    }
  }
}

// Source 1 is walked first, so its fields keep their order, and a source-1 field without a partner
// still gets a column. For example, a pair of widths 10 and 20 followed by an unpaired field of
// width 5 gives positions 1 and 21, ends at position 26 and gives a record length of 25.
void TDataConverter::BuildLayout(TDataAccess& src1, TDataAccess* src2) {
  layout_.clear();
  std::int32_t position = 1;
  for (std::size_t i = 0; i < map1_.size(); ++i) {
    if (map1_[i] == kFieldIgnored) continue;
    const TFieldDesc d = src1.GetFieldDesc(static_cast<std::int32_t>(i));
    std::int32_t width = Width(d.length);
    std::int32_t partner = kNoSourceField;
    if (map1_[i] >= 0) {
      partner = map1_[i];
      // A partner index exists only after Pair ran with a second source, so src2 is set here.
      width = std::max(width, Width(src2->GetFieldDesc(partner).length));
    }
    layout_.push_back(
        TExtFieldDesc{d.name, position, width, d.typ, static_cast<std::int32_t>(i), partner});
    position = CheckedAdd(position, width);
  }
  for (std::size_t j = 0; j < map2_.size(); ++j) {
    if (map2_[j] != kFieldUnpaired) continue;
    const TFieldDesc d = src2->GetFieldDesc(static_cast<std::int32_t>(j));
    const std::int32_t width = Width(d.length);
    layout_.push_back(TExtFieldDesc{d.name, position, width, d.typ, kNoSourceField,
                                    static_cast<std::int32_t>(j)});
    position = CheckedAdd(position, width);
  }
  recordNumberPosition_ = 0;
  if (recordNumberWidth_ > 0) {
    recordNumberPosition_ = position;
    position = CheckedAdd(position, recordNumberWidth_);
  }
  // position is one past the last column, hence the minus 1.
  recordLength_ = position - 1;
  if (recordLength_ > kMaxLayoutRecordLength) {
    throw EUserError(
        Format("Der gemeinsame Satzaufbau wäre %d Zeichen lang; möglich sind "
               "höchstens %d. Bitte ordnen Sie weniger Spalten einem Feldtyp zu.",
               recordLength_, kMaxLayoutRecordLength));
  }
}

namespace {
constexpr std::int64_t kGrowthStep = std::int64_t{1} << 20;

[[noreturn]] void SourceChanged(TDataAccess& src) {
  throw EUserError(Format("Die Eingabedatei %s hat sich während der Umwandlung geändert.",
                          src.SourceName().c_str()));
}
}  // namespace

void TDataConverter::WriteFile(TDataAccess* src, int which) {
  // `which` selects the output file, the field index column of the layout and the counter slot.
  if (which != 0 && which != 1) throw EUserError("invalid option");
  if (src == nullptr) return;
  // Read while it is written: the file has its whole size already (it is not emptied), and the
  // bytes written so far are passed on every megabyte.
  TGrowingFile* const growth = which == 0 ? growth_ : nullptr;
  const std::int64_t lineBytes = static_cast<std::int64_t>(recordLength_) + 2;
  std::int64_t reported = 0;  // bytes
  TXanBufferedFile file(which == 0 ? OutputFile1 : OutputFile2);
  file.SetBufferSize(1 << 20);
  // Read right behind: handed to the disk as it goes, and the reader lets go of what it read.
  if (growth != nullptr) file.SetWriteBehind({}, false);
  file.Open((growth != nullptr ? kXanAlways : kXanCreate | kXanAlways) | kXanWrite |
            kXanSequential);
  std::vector<std::int64_t> cut(layout_.size(), 0);
  // File 2 starts numbering after file 1: with 100 records in file 1, the first record of file 2
  // gets number 101.
  const std::int64_t numberBase = which == 0 ? 0 : written_[0];
  written_[which] = 0;
  std::string line;
  line.reserve(static_cast<std::size_t>(recordLength_) + 2);
  src->First();
  while (!src->Eof()) {
    src->Fetch();
    line.clear();
    for (std::size_t k = 0; k < layout_.size(); ++k) {
      const TExtFieldDesc& f = layout_[k];
      const std::int32_t index = which == 0 ? f.source1Index : f.source2Index;
      const auto width = static_cast<std::size_t>(f.length);
      // A column this source lacks is filled with blanks, so every line keeps the same length.
      if (index == kNoSourceField) {
        line.append(width, ' ');
        continue;
      }
      const std::size_t start = line.size();
      AppendRecordText(line, src->FieldText(index), src->codePage);
      const std::size_t n = line.size() - start;
      if (n > width) {
        line.resize(start + width);
        ++cut[k];
      } else {
        line.append(width - n, ' ');
      }
    }
    const std::int64_t number = CheckedAdd<std::int64_t>(numberBase, written_[which] + 1);
    if (recordNumberWidth_ > 0) {
      std::string digits = std::to_string(number);
      if (digits.size() > static_cast<std::size_t>(recordNumberWidth_)) {
        Fatal("record number wider than its field");
      }
      // The number is padded with zeros: width 6 and number 42 give 000042.
      line.append(static_cast<std::size_t>(recordNumberWidth_) - digits.size(), '0');
      line += digits;
    }
    line += "\r\n";
    file.WriteText(line);
    // The sink sees the row before Skip moves the source on.
    if (sink_ != nullptr) sink_->AddRow(which, *src);
    ++written_[which];
    src->Skip();
    if (growth != nullptr) {
      // More records than SetGrowth announced would run past the size prepared for the file, so
      // this fails at once.
      if (written_[which] > growthRecords_) SourceChanged(*src);
      // Every line has the same length.
      const std::int64_t bytes = written_[which] * lineBytes;
      // A report comes at most once per megabyte: with lines of 102 bytes, the first one follows
      // record 10281 (1048662 bytes).
      if (bytes - reported >= kGrowthStep) {
        // The buffer is dropped before the new size is announced and before grew_ runs, which may
        // raise and end the loop.
        file.DropBuffer();
        growth->Grew(bytes);
        reported = bytes;
        if (grew_) grew_();
      }
    }
  }
  file.Close();
  if (growth != nullptr) {
    // Fewer records than announced is an error too; the last Grew also covers the final part below
    // a megabyte.
    if (written_[which] != growthRecords_) SourceChanged(*src);
    growth->Grew(written_[which] * lineBytes);
  }
  for (std::size_t k = 0; k < layout_.size(); ++k) {
    if (cut[k] == 0) continue;
    journal_.push_back(Format("Eingabedatei %d, Feld \"%s\": %lld Werte gekürzt", which + 1,
                              layout_[k].name.c_str(), static_cast<long long>(cut[k])));
  }
}

// Records kept here serve both as the limit while writing and as the exact count checked after the
// file is closed.
void TDataConverter::SetGrowth(TGrowingFile* growth, std::int64_t records,
                               std::function<void()> grew) {
  TXanFile file(OutputFile1);
  file.Open(kXanCreate | kXanAlways | kXanWrite);
  file.SetSize(CheckedMul(records, static_cast<std::int64_t>(recordLength_) + 2));
  file.Close();
  growth_ = growth;
  growthRecords_ = records;
  grew_ = std::move(grew);
}

TExtFieldDesc TDataConverter::GetLayoutField(std::int32_t index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= layout_.size()) {
    throw EUserError("Index ausserhalb der Grenzen.");
  }
  return layout_[static_cast<std::size_t>(index)];
}

// The journal is cleared first, so it lists only the cuts of this run. Each step reads what the
// previous one stored, so the order cannot change.
void TDataConverter::Execute(TDataAccess& src1, TDataAccess* src2) {
  journal_.clear();
  Classify(src1, src2);
  Pair(src1, src2);
  BuildLayout(src1, src2);
  WriteFile(&src1, 0);
  WriteFile(src2, 1);
}

void TDataConverter::FillTable(TFieldTable& table) const {
  table.Clear();
  for (std::size_t k = 0; k < layout_.size(); ++k) {
    const TExtFieldDesc& f = layout_[k];
    table.Append(TFieldRow{static_cast<std::int32_t>(k), f.name, f.position, f.length, f.typ});
  }
}

}  // namespace vld
