/*
 * Turns records passing through a process pipeline into keyed records: sort keys for classes and
 * for output, match keys, and compact records for a dark file. Each process derives from
 * TKeyProcess, which binds input gate 1 to OnSend and OnCall and opens output gate 1 in send mode.
 * A send transforms the sender's buffer in place, while a call is first copied into the process's
 * own buffer; each subclass supplies Transform and the size to send with. TBuildMatchKey can
 * instead gather records into a ring of batches, whose keys a helper thread and the calling core
 * build before sending them on in arrival order. Setup, Open, then the sends or calls and Close
 * must come in that order.
 */
#include "matching/key_building.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/files/global.h"
#include "engine/pipeline/file_layout.h"
#include "platform/codepage.h"
#include "platform/fatal.h"

namespace vld {

// ---- TKeyProcess ----------------------------------------------------------------------------

void TKeyProcess::SetupGates(TProcessManager* manager, std::int32_t inputSize,
                             std::int32_t outputSize) {
  // Input 1 accepts both calls and sends and hands them to OnCall and OnSend; output 1 only sends,
  // with records of up to outputSize bytes.
  Register(*this, manager);
  ActivateInput(1, inputSize, 1u << 1, BindCall<&TKeyProcess::OnCall>(this),
                BindSend<&TKeyProcess::OnSend>(this));
  ActivateOutput(1, kModeSend, outputSize);
}

void TKeyProcess::Open(TMemorySpace& space) {
  // own_ holds a called record while it is transformed. It is sized for the output record, and at
  // least one byte is allocated so the allocation is never empty.
  ownSize_ = EffectiveRecordSize(OutputGate(1));
  own_ = static_cast<std::uint8_t*>(space.Alloc(std::max(ownSize_, 1)));
}

std::uint8_t* TKeyProcess::OnSend(std::int32_t size, const void* tag, std::uint8_t* record) {
  // The record is keyed in the sender's buffer and passed on, and the buffer that Send returns
  // goes back to the sender for its next record.
  const std::int32_t out = Transform(tag, record, size);
  return OutputGate(1).Send(out, tag, record);
}

void TKeyProcess::OnCall(std::int32_t size, const void* tag, std::uint8_t* record) {
  // At most ownSize_ bytes are copied, yet Transform still gets the caller's size. The called
  // record itself is never written.
  std::memcpy(own_, record, static_cast<std::size_t>(std::min(size, ownSize_)));
  const std::int32_t out = Transform(tag, own_, size);
  // The next stage may keep the buffer it was sent, so the buffer it returns becomes own_ for the
  // next call.
  own_ = OutputGate(1).Send(out, tag, own_);
}

namespace {

// Decimal value of the digits of a postal-code part: leading blanks and zero bytes skipped,
// reading stops at the first non-digit, more than 9 digits read as 0.
std::int32_t ReadCode(const std::uint8_t* p, std::int32_t length) {
  return static_cast<std::int32_t>(
      ParseUnsigned(std::string_view(reinterpret_cast<const char*>(p), length), 9));
}

// Writes value as exactly length decimal digits, right-aligned with leading zeros, and drops any
// digits above that width. For example, length 5 with value 42 gives 00042, and value 123456 gives
// 23456.
void WriteCode(std::uint8_t* p, std::int32_t length, std::int32_t value) {
  for (std::int32_t i = length - 1; i >= 0; --i) {
    p[i] = static_cast<std::uint8_t>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace

// ---- TBuildSortKey --------------------------------------------------------------------------

void TBuildSortKey::Setup(TProcessManager* manager, const TParameterStore& set,
                          const TKeyTables& tables, std::int32_t inputSize) {
  set_ = &set;
  tables_ = &tables;
  SetupGates(manager, inputSize, set.Fields().classRecordLength);
}

std::int32_t TBuildSortKey::Transform(const void* tag, std::uint8_t* record, std::int32_t) {
  const TFileLayout& layout = LayoutOf(tag);
  const TParameterFields& f = set_->Fields();
  // The class key starts at the layout's 1-based class key position and is made of the fields of
  // vector 2, laid end to end.
  std::uint8_t* key = record + layout.classKeyPosition - 1;
  std::uint8_t* at = key;
  for (const TFieldEntry& field : set_->FieldVector(2)) {
    std::memcpy(at, record + field.position - 1, field.length);
    at += field.length;
  }
  // The upper-casing covers the whole class key length, including any bytes behind the copied
  // fields.
  UpperCase437InPlace(std::span(key, layout.classKeyLength));
  // The postal-code part sits at a 1-based position inside the key. It is skipped when its length
  // is 0 or there is no map. Otherwise its digits are read, mapped and written back in the same
  // width, so 12345 mapped to 12300 fills the five bytes with 12300.
  if (f.plzPart.length > 0 && tables_->plzMap) {
    std::uint8_t* part = key + f.plzPart.position - 1;
    WriteCode(part, f.plzPart.length, tables_->plzMap(ReadCode(part, f.plzPart.length)));
  }
  // The record always leaves with the class record length, whatever size it came in with.
  return layout.classRecordLength;
}

// ---- TBuildSortOutKey -----------------------------------------------------------------------

void TBuildSortOutKey::Setup(TProcessManager* manager, const TParameterStore& set,
                             std::int32_t inputSize) {
  set_ = &set;
  SetupGates(manager, inputSize, set.Fields().outSortRecordLength);
}

std::int32_t TBuildSortOutKey::Transform(const void* tag, std::uint8_t* record, std::int32_t) {
  const TFileLayout& layout = LayoutOf(tag);
  // The file number takes two bytes, low byte first, so number 258 is written as 2 and then 1.
  std::uint8_t* number = record + layout.outFileNumberPosition - 1;
  number[0] = static_cast<std::uint8_t>(layout.number);
  number[1] = static_cast<std::uint8_t>(layout.number >> 8);
  std::uint8_t* key = record + layout.outSortKeyPosition - 1;
  std::uint8_t* at = key;
  for (const TFieldEntry& field : set_->FieldVector(3)) {
    // memmove is used because the fields and the key lie in the same record, and their ranges may
    // overlap.
    std::memmove(at, record + field.position - 1, field.length);
    at += field.length;
  }
  UpperCase437InPlace(std::span(key, layout.outSortKeyLength));
  return layout.outSortRecordLength;
}

// ---- TBuildMatchKey -------------------------------------------------------------------------

namespace {
constexpr std::size_t kGathered = 2048;  // records whose keys are built together
}  // namespace

// Batch `number` (counting from the run's first) lies in slot number % batchCount_.
std::vector<TBuildMatchKey::Gathered>& TBuildMatchKey::Batch(std::uint64_t number) {
  return batches_[number % batchCount_];
}

void TBuildMatchKey::Setup(TProcessManager* manager, const TParameterStore& set,
                           const TKeyTables& tables, std::int32_t inputSize) {
  set_ = &set;
  tables_ = &tables;
  builder_ = std::make_unique<TMatchKeyBuilder>(set, tables);
  SetupGates(manager, inputSize, set.Fields().matchRecordLength);
}

void TBuildMatchKey::Open(TMemorySpace& space) {
  TKeyProcess::Open(space);
  // Every counter is reset so that each run starts its ring at batch 0. helperDone_ is set to true
  // so that the first passed batch starts the helper.
  count_ = 0;
  passed_.store(0, std::memory_order_relaxed);
  claimed_.store(0, std::memory_order_relaxed);
  for (std::atomic<std::uint64_t>& built : built_) built.store(0, std::memory_order_relaxed);
  helperDone_.store(true, std::memory_order_relaxed);
  sent_ = 0;
  if (!parallel) return;
  recordSize_ = std::max(EffectiveRecordSize(OutputGate(1)), 1);
  // The ring takes a sixteenth of the memory left, at least four batches.
  const std::int64_t batchBytes = static_cast<std::int64_t>(kGathered) * AlignUp(recordSize_);
  // Example: if AlignUp(recordSize_) is 256, a batch takes 524288 bytes. With 64 MiB available,
  // 4194304 / 524288 gives 8 batches, and the result is always kept between 4 and kMostBatches.
  batchCount_ = static_cast<std::uint64_t>(std::clamp<std::int64_t>(
      space.Available() / 16 / batchBytes, 4, static_cast<std::int64_t>(kMostBatches)));
  for (std::uint64_t slot = 0; slot < batchCount_; ++slot) {
    std::vector<Gathered>& batch = batches_[slot];
    batch.assign(kGathered, Gathered{});
    // Each slot owns kGathered record buffers from the run's memory; SendBuilt later replaces them
    // with the buffers that Send returns.
    for (Gathered& g : batch) g.record = static_cast<std::uint8_t*>(space.Alloc(recordSize_));
  }
  // The helper gets a builder of its own, so the two cores never build keys with the same builder.
  secondBuilder_ = std::make_unique<TMatchKeyBuilder>(*set_, *tables_);
  helper_ = std::make_unique<THelperThread>();
}

std::int32_t TBuildMatchKey::Transform(const void* tag, std::uint8_t* record, std::int32_t) {
  return builder_->Build(LayoutOf(tag), record);
}

std::uint8_t* TBuildMatchKey::OnSend(std::int32_t size, const void* tag, std::uint8_t* record) {
  if (!parallel) return TKeyProcess::OnSend(size, tag, record);
  Gather(size, tag, record);
  return record;  // copied: the sender keeps its buffer
}

void TBuildMatchKey::OnCall(std::int32_t size, const void* tag, std::uint8_t* record) {
  if (!parallel) return TKeyProcess::OnCall(size, tag, record);
  Gather(size, tag, record);
}

void TBuildMatchKey::Gather(std::int32_t size, const void* tag, const std::uint8_t* record) {
  // Records go into batch number passed_, the one being gathered, at position count_. Only this
  // core writes there until the batch is passed.
  Gathered& g = Batch(passed_.load(std::memory_order_relaxed))[count_++];
  // At most recordSize_ bytes are copied. The incoming size is kept until Build replaces it with
  // the used length.
  std::memcpy(g.record, record, static_cast<std::size_t>(std::min(size, recordSize_)));
  g.tag = tag;
  g.size = size;
  // A batch is passed as soon as it holds 2048 records; a partial batch waits for Close.
  if (count_ == kGathered) PassGathered();
}

void TBuildMatchKey::BuildGathered(TMatchKeyBuilder& builder, std::vector<Gathered>& batch,
                                   std::size_t from, std::size_t to) {
  // While the hook is installed, a fatal error in Build is thrown, so it can be caught for each
  // record. The failure is stored with its record and raised only when SendBuilt reaches it.
  ScopedFatalHook hook(ThrowingFatalHook);
  for (std::size_t i = from; i < to; ++i) {
    Gathered& g = batch[i];
    try {
      g.size = builder.Build(LayoutOf(g.tag), g.record);
    } catch (...) {
      g.failure = std::current_exception();
    }
  }
}

TBuildMatchKey::~TBuildMatchKey() {
  // The helper builds in the batches and the run's memory: it finishes first, also when an error
  // ended the run while it was building.
  if (helper_) helper_->Wait();
}

void TBuildMatchKey::PassGathered() {
  count_ = 0;
  // The release store publishes the gathered records to whichever core claims this batch through
  // the acquire load in Claim.
  passed_.store(passed_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  // The helper goes on with every batch gathered while it was building. When the ring is full,
  // its oldest batch goes on once built; until then this core builds a batch the helper has not
  // begun, or waits for the one it is building.
  if (helperDone_.load(std::memory_order_acquire)) StartHelper();
  // The ring is full when the next slot to gather still holds the oldest unsent batch. For
  // example, with 4 slots, sent_ at 0 and passed_ at 4, batch 0 must be sent before batch 4 can be
  // gathered into slot 0.
  while (passed_.load(std::memory_order_relaxed) - sent_ == batchCount_) {
    // A slot holds sent_ + 1 only once batch sent_ in it has been built. Sending that one batch
    // frees one slot, which is all the next gathering needs.
    if (built_[sent_ % batchCount_].load(std::memory_order_acquire) == sent_ + 1) {
      SendBuilt(Batch(sent_++), kGathered);
      return;
    }
    std::uint64_t b;
    // If nothing is built yet, this core builds an unclaimed batch itself. If the helper holds
    // every unbuilt batch, this core waits for the helper's job to end and checks again.
    if (Claim(b)) {
      BuildBatch(*builder_, b);
    } else {
      helper_->Wait();
    }
  }
}

bool TBuildMatchKey::Claim(std::uint64_t& number) {
  number = claimed_.load(std::memory_order_relaxed);
  // The acquire load pairs with the release in PassGathered. A failed compare_exchange_weak
  // reloads number, so each batch number is taken by exactly one core.
  while (number < passed_.load(std::memory_order_acquire)) {
    if (claimed_.compare_exchange_weak(number, number + 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

void TBuildMatchKey::BuildBatch(TMatchKeyBuilder& builder, std::uint64_t number) {
  BuildGathered(builder, Batch(number), 0, kGathered);
  // Storing number + 1 instead of a flag tells the batch built in a slot apart from the one that
  // held the slot a round earlier, and 0 from Open means none. For example, with 4 slots, batch 5
  // stores 6 in slot 1. The release makes the built records visible to the sending core.
  built_[number % batchCount_].store(number + 1, std::memory_order_release);
}

void TBuildMatchKey::StartHelper() {
  // The job stores helperDone_ before it has returned, so Wait is needed before a new job starts.
  // helperDone_ is cleared first so that PassGathered does not start the helper twice.
  helper_->Wait();
  helperDone_.store(false, std::memory_order_relaxed);
  helper_->Start([this] {
    std::uint64_t b;
    while (Claim(b)) BuildBatch(*secondBuilder_, b);
    // This is set once no passed batch is left to claim. A batch passed after that point is built
    // when the helper starts again, or by this core when the ring fills.
    helperDone_.store(true, std::memory_order_release);
  });
}

void TBuildMatchKey::SendBuiltBatches() {
  // Batches go on strictly in order, and sending stops at the first batch not yet built.
  while (sent_ < passed_.load(std::memory_order_relaxed) &&
         built_[sent_ % batchCount_].load(std::memory_order_acquire) == sent_ + 1) {
    SendBuilt(Batch(sent_++), kGathered);
  }
}

void TBuildMatchKey::SendBuilt(std::vector<Gathered>& batch, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    Gathered& g = batch[i];
    // By this point the records before the failure have been sent. The batch's later failures are
    // cleared so that only the first one in order is raised.
    if (g.failure) {
      std::exception_ptr failure = std::exchange(g.failure, nullptr);
      for (std::size_t k = i + 1; k < count; ++k) batch[k].failure = nullptr;
      RaiseHere(std::move(failure));
    }
    // Send may keep the buffer, so the buffer it returns replaces it in the slot for the next
    // round.
    g.record = OutputGate(1).Send(g.size, g.tag, g.record);
  }
}

void TBuildMatchKey::Close() {
  if (!parallel) return;
  // The full batches, built on both cores; the last one on both cores, half each.
  std::uint64_t b;
  while (Claim(b)) BuildBatch(*builder_, b);
  helper_->Wait();
  SendBuiltBatches();
  // The partial batch sits in the slot of batch passed_, which was never passed.
  std::vector<Gathered>& last = Batch(passed_.load(std::memory_order_relaxed));
  const std::size_t count = std::exchange(count_, 0);
  // Example: with 1000 records gathered, half is 500, so this core builds records 0..499 and the
  // helper builds 500..999. With none gathered, both ranges are empty.
  const std::size_t half = count / 2;
  helper_->Start([this, &last, half, count] { BuildGathered(*secondBuilder_, last, half, count); });
  BuildGathered(*builder_, last, 0, half);
  // Waiting here keeps last, which the helper captured by reference, in use only while it is
  // valid. The records go on only after both halves are built.
  helper_->Wait();
  SendBuilt(last, count);
}

// ---- TBuildCompactRecord --------------------------------------------------------------------

TCompactLayout TCompactLayout::Of(const TParameterStore& set) {
  const TParameterFields& f = set.Fields();
  TCompactLayout c;
  c.withPriority = f.compactWithPriorities;
  // Offsets are 0-based. Bytes 0 and 1 hold the used length, followed by an optional 2-byte
  // priority, the info fields, the class key, two bytes per component offset and the match key.
  // Example without priority, with info 10, class key 8, 3 components and match key 100: info
  // starts at 2, class key at 12, offsets at 20, match key at 26, and the length is 126.
  std::int32_t at = 2;
  if (c.withPriority) {
    c.priorityOffset = at;
    at += 2;
  }
  c.infoOffset = at;
  c.infoLength = f.darkInfoLength;
  at += c.infoLength;
  c.classKeyOffset = at;
  at += f.classKeyLength;
  c.offsetsOffset = at;
  at += 2 * f.componentCount;
  c.matchKeyOffset = at;
  at += f.matchKeyLength;
  c.length = at;
  return c;
}

void TBuildCompactRecord::Setup(TProcessManager* manager, const TParameterStore& set,
                                std::int32_t inputSize) {
  set_ = &set;
  layout_ = TCompactLayout::Of(set);
  SetupGates(manager, inputSize, layout_.length);
}

void TBuildCompactRecord::Open(TMemorySpace& space) {
  TKeyProcess::Open(space);
  // The compact record is built in out_, apart from the incoming record, which is left as it came.
  out_ = static_cast<std::uint8_t*>(space.Alloc(EffectiveRecordSize(OutputGate(1))));
}

std::int32_t TBuildCompactRecord::Transform(const void* tag, std::uint8_t* record,
                                            std::int32_t size) {
  const TFileLayout& layout = LayoutOf(tag);
  const TParameterFields& f = set_->Fields();
  // Every byte is filled with blanks first, so info fields with position 0 and any unused part of
  // the match key stay blank.
  std::memset(out_, ' ', static_cast<std::size_t>(layout_.length));
  if (layout_.withPriority) {
    std::int64_t own = 0;
    if (f.priorityField.position > 0 && f.priorityField.length > 0) {
      own = ParseUnsigned(std::string_view(reinterpret_cast<const char*>(record) +
                                               f.priorityField.position - 1,
                                           f.priorityField.length),
                          3);
    }
    // The tag's layout is read as an input file entry to get its priority.
    const auto* entry = static_cast<const TInputFileEntry*>(&layout);
    // The priority is a quarter of the entry's priority plus the number read from the record's
    // priority field, written low byte first. For example, an entry priority of 40 and a field
    // value of 7 give 17.
    const auto priority = static_cast<std::uint16_t>(entry->priority / 4 + own);
    out_[layout_.priorityOffset] = static_cast<std::uint8_t>(priority);
    out_[layout_.priorityOffset + 1] = static_cast<std::uint8_t>(priority >> 8);
  }
  std::uint8_t* info = out_ + layout_.infoOffset;
  for (const TFieldEntry& field : set_->FieldVector(8)) {
    // A field with position 0 leaves its width blank but still moves info forward by its length.
    if (field.position > 0) std::memcpy(info, record + field.position - 1, field.length);
    info += field.length;
  }
  std::memcpy(out_ + layout_.classKeyOffset, record + layout.classKeyPosition - 1,
              layout.classKeyLength);
  // The used part of the match key, and the component offsets rebased onto the compact record.
  const std::int32_t usedKey = size - (layout.matchKeyPosition - 1);
  // Example: a match key at 1-based position 101 and a compact offset of 26 give a rebase of 26 -
  // 100 = -74, so a component offset of 130 becomes 56.
  const std::int32_t rebase = layout_.matchKeyOffset - (layout.matchKeyPosition - 1);
  const std::uint8_t* offsets = record + layout.componentOffsetsPosition - 1;
  for (std::int32_t j = 0; j < f.componentCount; ++j) {
    // Component offsets are 2-byte values, low byte first.
    const std::int32_t o = (offsets[2 * j] | (offsets[2 * j + 1] << 8)) + rebase;
    out_[layout_.offsetsOffset + 2 * j] = static_cast<std::uint8_t>(o);
    out_[layout_.offsetsOffset + 2 * j + 1] = static_cast<std::uint8_t>(o >> 8);
  }
  std::memcpy(out_ + layout_.matchKeyOffset, record + layout.matchKeyPosition - 1,
              static_cast<std::size_t>(std::max(usedKey, 0)));
  const std::int32_t used = layout_.matchKeyOffset + std::max(usedKey, 0);
  // The used length stored in the first two bytes is also the size the record is sent with.
  out_[0] = static_cast<std::uint8_t>(used);
  out_[1] = static_cast<std::uint8_t>(used >> 8);
  return used;
}

std::uint8_t* TBuildCompactRecord::OnSend(std::int32_t size, const void* tag,
                                          std::uint8_t* record) {
  const std::int32_t used = Transform(tag, record, size);
  // out_ is sent and then replaced by the buffer Send returns. The sender's record is returned
  // unchanged.
  out_ = OutputGate(1).Send(used, tag, out_);
  return record;
}

void TBuildCompactRecord::OnCall(std::int32_t size, const void* tag, std::uint8_t* record) {
  // A call needs no copy, because Transform never writes the incoming record.
  OnSend(size, tag, record);
}

}  // namespace vld
