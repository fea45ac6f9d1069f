#include "engine/pipeline/select.h"
#include "engine/files/global.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/runtime/hooks.h"
#include "engine/runtime/process_manager.h"
#include "platform/fatal.h"

namespace vld {
namespace {

// Keys of the filler records: position 1, length 4, in both key modes.
const TFileLayout& SentinelLayout() {
  static const TFileLayout layout = [] {
    TFileLayout l;
    l.classRecordLength = l.outSortRecordLength = 4;
    l.classKeyPosition = l.outSortKeyPosition = 1;
    l.classKeyLength = l.outSortKeyLength = 4;
    return l;
  }();
  return layout;
}

inline std::uint64_t LoadPrefix(const std::uint8_t* key, std::size_t length) {
  std::uint64_t v = 0;
  if (length >= 8) {
    std::memcpy(&v, key, 8);
    return __builtin_bswap64(v);
  }
  for (std::size_t i = 0; i < length; ++i) v |= static_cast<std::uint64_t>(key[i]) << (56 - 8 * i);
  return v;
}

// -1, 0, 1 over the shorter of the two keys, using the cached prefixes first.
inline int CompareKeys(std::uint64_t pa, const std::uint8_t* a, std::size_t la, std::uint64_t pb,
                       const std::uint8_t* b, std::size_t lb) {
  const std::size_t n = la < lb ? la : lb;
  if (n >= 8) {
    if (pa != pb) return pa < pb ? -1 : 1;
    const int c = std::memcmp(a + 8, b + 8, n - 8);
    return (c > 0) - (c < 0);
  }
  if (n == 0) return 0;
  const int shift = static_cast<int>(64 - 8 * n);
  pa >>= shift;
  pb >>= shift;
  return pa == pb ? 0 : (pa < pb ? -1 : 1);
}

// The tree's memory is new to the process: the system maps its pages at the first write, one
// fault after the other as the leaves fill. Instead the helper core has the pages of the next few
// leaves mapped ahead of the filling, leaving their contents alone; a tree that never fills maps
// no more than that ahead of its last leaf.
constexpr std::int64_t kMapBytes = std::int64_t{4} << 20;  // mapped per job, about
constexpr std::int64_t kMappedAhead = 4;                   // jobs' worth ahead of the filling

void MapPages(const void* from, std::int64_t bytes) {
  static const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(from) & ~(page - 1);
  const auto end = reinterpret_cast<std::uintptr_t>(from) + static_cast<std::uintptr_t>(bytes);
  // Without support in the system the pages are mapped at the first write as before.
  madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);
}
}  // namespace

bool KeyLess(const std::uint8_t* a, std::size_t la, const std::uint8_t* b, std::size_t lb) {
  return CompareKeys(LoadPrefix(a, la), a, la, LoadPrefix(b, lb), b, lb) < 0;
}

// ---- TSelect --------------------------------------------------------------------------------

void TSelect::Register(TProcessManager* manager, std::int32_t recordSize, TQueue* runQueue,
                       std::int64_t leafCount, KeyMode keyMode, std::int32_t maxKeyLength) {
  vld::Register(*this, manager);
  runQueue_ = runQueue;
  leafCount_ = leafCount;
  keyMode_ = keyMode;
  maxKeyLength_ = maxKeyLength;
  ActivateOutput(1, kModeSend, recordSize);
}

void TSelect::Setup(TProcessManager* manager, std::int32_t recordSize, TQueue* runQueue,
                    std::int64_t leafCount, KeyMode keyMode, std::int32_t maxKeyLength) {
  Register(manager, recordSize, runQueue, leafCount, keyMode, maxKeyLength);
  checkOrder_ = true;
  fillsLazily_ = true;
  ActivateInput(1, recordSize, 1u << 1, BindCall<&TSelect::OnCall>(this),
                BindSend<&TSelect::OnSend>(this));
}

void TSelect::SetKey(Leaf& leaf) {
  const TFileLayout& layout = LayoutOf(leaf.tag);
  leaf.key = leaf.record + layout.KeyPosition(keyMode_) - 1;
  leaf.keyLength = layout.KeyLength(keyMode_);
  leaf.prefix = LoadPrefix(leaf.key, leaf.keyLength);
  // Fillers and end sentinels differ from every record in their run; among themselves their
  // keys are of one length.
  if (leaf.tag == &SentinelLayout()) return;
  shortestKey_ = std::min(shortestKey_, leaf.keyLength);
  longestKey_ = std::max(longestKey_, leaf.keyLength);
  if (shortestKey_ != longestKey_ && shortestKey_ < 8) prefixOrders_ = false;
}

inline bool TSelect::Before(const Leaf& a, const Leaf& b) {
  if (a.run != b.run) return a.run < b.run;
  const int c = CompareKeys(a.prefix, a.key, a.keyLength, b.prefix, b.key, b.keyLength);
  if (c != 0) return c < 0;
  return a.order < b.order;
}

inline bool TSelect::Less(std::uint32_t ia, std::uint32_t ib) const {
  return Before(leaves_[ia], leaves_[ib]);
}

void TSelect::Open(TMemorySpace& space) {
  if (leafCount_ < 1 || leafCount_ > 0x7fffffff) Fatal("invalid leaf count at sort");
  recordBytes_ = EffectiveRecordSize(OutputGate(1));
  const std::int64_t k = leafCount_;
  leaves_ = static_cast<Leaf*>(space.Alloc(CheckedMul<std::int64_t>(k, sizeof(Leaf))));
  losers_ = static_cast<Node*>(space.Alloc(CheckedMul<std::int64_t>(k, sizeof(Node))));
  prefixOrders_ = true;
  shortestKey_ = 0xFFFF;
  longestKey_ = 0;
  records_ = static_cast<std::uint8_t*>(space.Alloc(CheckedMul(k, recordBytes_)));
  filled_ = 0;
  recycled_ = false;
  filling_ = fillsLazily_;
  if (filling_) {
    mapStep_ = std::max<std::int64_t>(1, kMapBytes / recordBytes_);
    MapAhead(0, kMappedAhead * mapStep_);
  } else {
    // Fillers from the start: run 0, keys counting down from 2147483646.
    std::int32_t counter = 2147483646;
    for (std::int64_t i = 0; i < k; ++i) {
      Leaf& leaf = leaves_[i];
      leaf.record = records_ + i * recordBytes_;
      std::memcpy(leaf.record, &counter, 4);
      --counter;
      leaf.tag = &SentinelLayout();
      leaf.run = 0;
      leaf.order = static_cast<std::uint64_t>(i + 1);
      SetKey(leaf);
    }
    PlayTournament();
  }
  fillerCounter_ = 0;
  currentRun_ = 1;
  emitted_ = 0;
  arrivals_ = 0;
}

void TSelect::MapAhead(std::int64_t from, std::int64_t to) {
  to = std::min(to, leafCount_);
  if (from >= to) return;
  if (!mapper_) mapper_ = std::make_unique<THelperThread>();
  mapper_->Wait();
  mapper_->Start([this, from, to] {
    MapPages(leaves_ + from, (to - from) * static_cast<std::int64_t>(sizeof(Leaf)));
    MapPages(records_ + from * recordBytes_, (to - from) * recordBytes_);
  });
}

void TSelect::StopMapping() {
  if (mapper_) mapper_->Wait();
}

TSelect::~TSelect() { StopMapping(); }

// Plays the first tournament over all leaves bottom-up.
void TSelect::PlayTournament() {
  const std::int64_t k = leafCount_;
  std::vector<std::uint32_t> winners(static_cast<std::size_t>(k));
  const auto winnerOf = [&](std::int64_t node) {
    return node >= k ? static_cast<std::uint32_t>(node - k) : winners[node];
  };
  for (std::int64_t node = k - 1; node >= 1; --node) {
    const std::uint32_t left = winnerOf(2 * node), right = winnerOf(2 * node + 1);
    const bool rightFirst = Less(right, left);
    const std::uint32_t loser = rightFirst ? left : right;
    winners[node] = rightFirst ? right : left;
    losers_[node] = {leaves_[loser].prefix, leaves_[loser].run, loser};
  }
  winner_ = winnerOf(1 < k ? 1 : k);  // k = 1: the only leaf
}

void TSelect::Adjust(std::uint32_t run, const void* tag, std::uint8_t* record,
                     std::uint64_t order) {
  Leaf& leaf = leaves_[winner_];
  leaf.run = run;
  leaf.order = order;
  leaf.tag = tag;
  leaf.record = record;
  SetKey(leaf);
  // The path to the root is known before the first comparison: its nodes are fetched all at
  // once instead of one level after the other (the lower levels of a large tree are never in
  // the cache). A node's run and prefix decide the game unless both are the candidate's too.
  const std::uint64_t bottom = (winner_ + static_cast<std::uint64_t>(leafCount_)) >> 1;
  for (std::uint64_t node = bottom; node >= 1; node >>= 1) __builtin_prefetch(&losers_[node]);
  Node candidate{leaf.prefix, leaf.run, winner_};
  for (std::uint64_t node = bottom; node >= 1; node >>= 1) {
    Node& loser = losers_[node];
    bool loserFirst;
    if (loser.run != candidate.run) {
      loserFirst = loser.run < candidate.run;
    } else if (loser.prefix != candidate.prefix && prefixOrders_) {
      loserFirst = loser.prefix < candidate.prefix;
    } else {
      loserFirst = Less(loser.leaf, candidate.leaf);
    }
    if (loserFirst) std::swap(loser, candidate);
  }
  winner_ = candidate.leaf;
}

std::uint8_t* TSelect::EmitWinner() {
  Leaf& w = leaves_[winner_];
  if (w.run == 0) return w.record;
  return Emit(w);
}

void TSelect::Leave(const Leaf& w) {
  if (w.run != currentRun_) {
    ++currentRun_;
    runQueue_->Push(emitted_);
  }
  ++emitted_;
}

std::uint8_t* TSelect::SendOn(const Leaf& w) {
  return OutputGate(1).Send(LayoutOf(w.tag).RecordLength(keyMode_), w.tag, w.record);
}

std::uint8_t* TSelect::Emit(const Leaf& w) {
  Leave(w);
  return SendOn(w);
}

void TSelect::AdjustEndSentinel(std::uint8_t* buffer) {
  std::memcpy(buffer, &fillerCounter_, 4);
  ++fillerCounter_;
  Adjust(kEndRun, &SentinelLayout(), buffer, winner_ + 1);
}

std::uint32_t TSelect::RunOf(const void* tag, const std::uint8_t* record,
                             const Leaf& leaving) const {
  if (!checkOrder_) return currentRun_;
  const TFileLayout& layout = LayoutOf(tag);
  const std::uint8_t* key = record + layout.KeyPosition(keyMode_) - 1;
  const std::size_t length = layout.KeyLength(keyMode_);
  // Compared by the leaf's prefix first: the leaving record's own bytes are rarely needed.
  const std::size_t leavingLength = std::min<std::size_t>(
      leaving.keyLength, static_cast<std::size_t>(std::max(maxKeyLength_, 1)));
  const bool late = CompareKeys(LoadPrefix(key, length), key, length, leaving.prefix, leaving.key,
                                leavingLength) < 0;
  return late ? currentRun_ + 1 : currentRun_;  // late: waits for the next run
}

// While the tree is not yet full, every leaf that has not been filled still holds a filler, and
// fillers leave before any record: the winner is always a filler and nothing is sent. So the
// records go into the leaves one after the other without playing, and by replacement selection
// the tournament is played once when the tree is full; the order of what leaves it is the same.
std::uint8_t* TSelect::Fill(const void* tag, std::uint8_t* record) {
  Leaf& leaf = leaves_[filled_];
  std::uint8_t* free = FreeBuffer();
  ++filled_;
  if (!recycled_ && filled_ % mapStep_ == 0) {
    MapAhead(filled_ + (kMappedAhead - 1) * mapStep_, filled_ + kMappedAhead * mapStep_);
  }
  leaf.run = currentRun_;
  leaf.order = ++arrivals_;
  leaf.tag = tag;
  leaf.record = record;
  SetKey(leaf);
  return free;
}

bool TSelect::Filling() {
  if (!filling_) return false;
  if (filled_ < leafCount_) return true;
  StopMapping();
  if (replacementSelection) {
    PlayTournament();
    filling_ = false;
    return false;
  }
  // What the full tree holds is one run: sent in order at once, and the tree fills anew, its
  // leaves keeping the buffers that came back for the records sent.
  SendHeld(filled_);
  runQueue_->Push(emitted_);
  ++currentRun_;
  filled_ = 0;
  recycled_ = true;
  PutBuffersInOrder();
  return true;
}

// After a sending, the leaves hold the free buffers in the order of the keys sent, that is all
// over the tree's memory: the next run would write every arriving record into a line that is
// not in the cache. Every leaf is empty now, so the buffers are handed out again in the order
// of their addresses: the tree's own first, then any that came from elsewhere. Runs of the whole
// tree play no games, so the inner nodes' memory notes which of its own buffers the leaves hold.
void TSelect::PutBuffersInOrder() {
  const auto k = static_cast<std::uint64_t>(leafCount_);
  auto* held = reinterpret_cast<std::uint8_t*>(losers_);  // a byte per buffer; k nodes are more
  std::memset(held, 0, k);
  const auto base = reinterpret_cast<std::uintptr_t>(records_);
  const auto bytes = static_cast<std::uint64_t>(recordBytes_);
  // From the back: the buffers from elsewhere gather at the end, over leaves already gone through.
  std::uint64_t others = k;
  for (std::uint64_t i = k; i-- > 0;) {
    std::uint8_t* buffer = leaves_[i].record;
    const std::uint64_t at = reinterpret_cast<std::uintptr_t>(buffer) - base;
    if (at < k * bytes && at % bytes == 0) {
      held[at / bytes] = 1;
    } else {
      leaves_[--others].record = buffer;
    }
  }
  std::uint64_t i = 0;
  for (std::uint64_t slot = 0; slot < k; ++slot) {
    if (held[slot] != 0) leaves_[i++].record = records_ + slot * bytes;
  }
}

// The leaves held, sorted in place, leave in the order of (run, key, arrival); the records are
// fetched a few ahead of their sending. Each leaf keeps the free buffer that its sending returns.
// (The order is total: two sorted halves merged give what one sort gives.)
void TSelect::SendHeld(std::int64_t held, bool bothCores) {
  const auto before = [](const Leaf& a, const Leaf& b) { return Before(a, b); };
  constexpr std::int64_t kLeavesForTwoCores = 16384;
  std::int64_t half = held;
  if (bothCores && held >= kLeavesForTwoCores) {
    half = held / 2;
    if (!mapper_) mapper_ = std::make_unique<THelperThread>();
    mapper_->Wait();
    mapper_->Start([this, half, before] { std::sort(leaves_, leaves_ + half, before); });
    std::sort(leaves_ + half, leaves_ + held, before);
    mapper_->Wait();
  } else {
    std::sort(leaves_, leaves_ + held, before);
  }
  constexpr std::int64_t kAhead = 8;
  const std::int64_t lines = (recordBytes_ + 63) / 64;
  const auto fetch = [&](std::int64_t at, std::int64_t end) {
    if (at >= end) return;
    const char* ahead = reinterpret_cast<const char*>(leaves_[at].record);
    for (std::int64_t line = 0; line < lines; ++line) __builtin_prefetch(ahead + 64 * line);
  };
  std::int64_t i = 0, j = half;
  for (std::int64_t k = 0; k < kAhead; ++k) {
    fetch(i + k, half);
    fetch(j + k, held);
  }
  for (;;) {
    Leaf* leaf;
    if (i < half && (j == held || !Before(leaves_[j], leaves_[i]))) {
      fetch(i + kAhead, half);
      leaf = &leaves_[i++];
    } else if (j < held) {
      fetch(j + kAhead, held);
      leaf = &leaves_[j++];
    } else {
      break;
    }
    if (leaf->run == kEndRun) break;
    if (leaf->run != 0) leaf->record = Emit(*leaf);
  }
}

// The winner leaves for the arriving record. Its bytes lie somewhere in the tree's memory and
// were asked for when it won (FetchWinner): they are copied out only after the arriving record
// has played its way up, by when they have come in.
std::uint8_t* TSelect::OnSend(std::int32_t, const void* tag, std::uint8_t* record) {
  if (Filling()) return Fill(tag, record);
  const Leaf leaving = Winner();
  if (leaving.run == 0) {
    Adjust(currentRun_, tag, record, ++arrivals_);
    FetchWinner();
    return leaving.record;  // a filler from the start is not sent
  }
  Leave(leaving);
  // The incoming buffer now belongs to the tree; the leaving one is no longer in it.
  Adjust(RunOf(tag, record, leaving), tag, record, ++arrivals_);
  FetchWinner();
  return SendOn(leaving);
}

// The winner's bytes are fetched while the next record is made and played; so are the inner
// nodes of its path, which that record plays up.
void TSelect::FetchWinner() const {
  const std::uint8_t* record = leaves_[winner_].record;
  for (std::int64_t at = 0; at < recordBytes_; at += 64) __builtin_prefetch(record + at);
  const std::uint64_t bottom = (winner_ + static_cast<std::uint64_t>(leafCount_)) >> 1;
  for (std::uint64_t node = bottom; node >= 1; node >>= 1) __builtin_prefetch(&losers_[node]);
}

void TSelect::OnCall(std::int32_t size, const void* tag, std::uint8_t* record) {
  // The caller keeps its buffer: the tree holds a copy in a buffer of its own.
  const auto copy = [&](std::uint8_t* buffer) {
    const std::int64_t bytes = std::min<std::int64_t>(size, recordBytes_);
    std::memcpy(buffer, record, static_cast<std::size_t>(bytes));
    return buffer;
  };
  if (Filling()) {
    Fill(tag, copy(FreeBuffer()));
    return;
  }
  const Leaf leaving = Winner();
  std::uint32_t run = currentRun_;
  if (leaving.run != 0) {
    Leave(leaving);
    run = RunOf(tag, record, leaving);
  }
  // The copy goes into the leaving record's buffer, once its bytes are sent on.
  std::uint8_t* free = leaving.run == 0 ? leaving.record : SendOn(leaving);
  Adjust(run, tag, copy(free), ++arrivals_);
  FetchWinner();
}

// At the end of the input no record arrives any more, so what the tree holds leaves all at once,
// sorted instead of played leaf by leaf.
void TSelect::Close() {
  StopMapping();
  if (leaves_ != nullptr) {
    const std::int64_t held = filling_ ? filled_ : leafCount_;
    SendHeld(held, true);
    // The tree is spent: what is left are end sentinels.
    winner_ = 0;
    leaves_[0].run = kEndRun;
    filling_ = false;
  }
  runQueue_->Push(emitted_);
}

// ---- TMerge ---------------------------------------------------------------------------------

void TMerge::Init() { file_ = CreateOwned<TFile>(*this, 0); }

void TMerge::Setup(TProcessManager* manager, std::int32_t recordSize, TQueue* outputQueue,
                   TQueue* inputQueue, std::int64_t runs, KeyMode keyMode,
                   std::int32_t maxKeyLength, const std::string& counterName,
                   const std::string& fileName, std::int32_t fileNumberPosition,
                   std::span<const TFileLayout* const> descriptors, std::int64_t ioBuffer) {
  CheckRunsMergeable(runs);
  Register(manager, recordSize, outputQueue, runs, keyMode, maxKeyLength);
  checkOrder_ = false;
  inputQueue_ = inputQueue;
  runs_ = runs;
  counterName_ = counterName;
  file_->Assign(fileName);
  markOffset_ = fileNumberPosition - 1;
  descriptors_ = descriptors;
  ioBuffer_ = ioBuffer;
}

void TMerge::Progress(void* object, std::int64_t records) {
  AddCounter(static_cast<TMerge*>(object)->counterHandle_, records);
}

void TMerge::Open(TMemorySpace& space) {
  file_->Open(OpenKind::kRead);
  const auto recordSize = CheckedCast<std::uint16_t>(OutputGate(1).declaredSize);
  readers_ = static_cast<TInFilePort**>(
      space.Alloc(CheckedMul<std::int64_t>(std::max<std::int64_t>(runs_, 1), sizeof(TInFilePort*))));
  total_ = 0;
  for (std::int64_t i = 0; i < runs_; ++i) {
    std::int64_t start, length;
    inputQueue_->Pop(start, length);
    readers_[i] = CreateIn<TInFilePort>(space);
    readers_[i]->PrepareRange(*file_, start, recordSize, length);
    readers_[i]->Open(space, ioBuffer_, {&TMerge::Progress, this});
    total_ += length;
  }
  counterHandle_ = OpenCounter(counterName_, total_);
  TSelect::Open(space);
  // The fillers the tree starts with leave first, each for the first record of its run: from
  // here on every step sends one record, as a producer's does (a zip steps its input for one).
  while (Winner().run == 0) Step();
}

bool TMerge::Step() {
  if (Winner().run == kEndRun) return false;
  // Leaf i is fed by the reader of run i; its number also keeps equal keys in run order.
  const std::uint32_t leaf = WinnerIndex();
  std::uint8_t* p = EmitWinner();
  if (readers_[leaf]->Read(p)) {
    std::uint16_t number;
    std::memcpy(&number, p + markOffset_, 2);
    if (number < 1 || number > descriptors_.size()) Trap("TMerge.Signal");
    Adjust(currentRun_, descriptors_[number - 1], p, leaf + 1);
  } else {
    AdjustEndSentinel(p);
  }
  return true;
}

void TMerge::Close() {
  TSelect::Close();
  for (std::int64_t i = runs_ - 1; i >= 0; --i) {
    readers_[i]->Close();
    Free(readers_[i]);
  }
  file_->Close();
  CloseCounter(counterHandle_);
}

}  // namespace vld
