// Run formation and the one-pass merge of the external sort.
//
// TSelect turns a stream of records into sorted runs of up to `leafCount` records (or by
// replacement selection with a tree of losers over that many leaves) and sends them on one after
// another (its consumer writes them into one temporary file); the run ends go to a run queue.
// TMerge merges all runs of such a file in one pass with a tree of losers, reading each run
// through its own range reader.
//
// Order: records are compared by run, then by key (the bytes at the key position of the record's
// tag for the key mode, compared as unsigned bytes over the shorter of the two key lengths), then
// by arrival: records with equal keys leave in the order they came in (selection) or in run order
// (merge), so the whole external sort is stable.
//
// Selection fills the tree without playing it (nothing can leave before it is full). When the
// last leaf is filled, it sorts what it holds and sends it as one run, or (replacement selection)
// plays the tournament once and from then on record by record; at the end of the input it sorts
// what it holds instead of playing leaf by leaf. An input that fits the tree is thus sorted once.
//
// Records are never copied inside the tree: buffers are exchanged with the neighbours through the
// send protocol. An upstream that calls instead of sending gets its record copied into a buffer of
// the tree, so a record the tree holds is never overwritten by its sender.
//
// Example (capacity 2, keys arriving 5 3 8 1 9 2): runs of the whole tree are 3 5, 1 8 and 2 9.
// Replacement selection: the tree fills with 5 and 3; 8 arrives, 3 is sent; 1 arrives, 5 is
// sent, 1 is late (below 5) and waits for run 2; 9 arrives, 8 is sent; 2 arrives, 9 is sent
// (run 1 ends: 3 5 8 9); Close sends 1 2 as run 2.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/pipeline/file_layout.h"
#include "engine/pipeline/sort_plan.h"
#include "engine/runtime/file.h"
#include "engine/runtime/helper_thread.h"
#include "engine/runtime/port.h"
#include "engine/runtime/process.h"

namespace vld {

// True when key a sorts before key b over the shorter of the two lengths.
bool KeyLess(const std::uint8_t* a, std::size_t la, const std::uint8_t* b, std::size_t lb);

class TSelect : public TGenerator {
 public:
  // A leaf of the tree: the record it holds and what it is compared by.
  struct Leaf {
    std::uint64_t prefix;  // first 8 key bytes, most significant first
    std::uint64_t order;   // arrival (selection) or run number (merge)
    const std::uint8_t* key;
    std::uint8_t* record;
    const void* tag;
    std::uint32_t run;
    std::uint16_t keyLength;
  };
  // An inner node: the leaf that lost there, with its run and key prefix, which decide most
  // games without the leaf itself.
  struct Node {
    std::uint64_t prefix;
    std::uint32_t run;
    std::uint32_t leaf;
  };
  static constexpr std::int64_t kEntryOverhead =
      static_cast<std::int64_t>(sizeof(Leaf) + sizeof(Node));
  static constexpr std::uint32_t kEndRun = 2147483647;

  // Selection: key mode 1 with the class key length and the plan's capacity as leaf count.
  // A full tree is sorted and sent as one run, and fills anew: runs of the whole tree, each
  // sorted at once, which is quicker than playing the tree record by record. With
  // `replacementSelection` (set before Open) a full tree plays instead, record by record: its
  // runs are about twice as long (for an input that would make more runs of the whole tree than
  // one merge pass takes), and sorted input gives a single run.
  bool replacementSelection = false;
  void Setup(TProcessManager* manager, std::int32_t recordSize, TQueue* runQueue,
             std::int64_t leafCount, KeyMode keyMode, std::int32_t maxKeyLength);
  ~TSelect() override;
  bool IsGenerator() const override { return false; }
  TProcess* DriverOf() override { return TProcess::DriverOf(); }
  bool Step() override { return false; }
  void Open(TMemorySpace& space) override;
  void Close() override;

  std::uint8_t* OnSend(std::int32_t size, const void* tag, std::uint8_t* record);
  void OnCall(std::int32_t size, const void* tag, std::uint8_t* record);

  std::int64_t Emitted() const { return emitted_; }

 protected:
  void Register(TProcessManager* manager, std::int32_t recordSize, TQueue* runQueue,
                std::int64_t leafCount, KeyMode keyMode, std::int32_t maxKeyLength);
  // Gives the winner leaf a new record and replays its way to the top.
  void Adjust(std::uint32_t run, const void* tag, std::uint8_t* record, std::uint64_t order);
  // The run of an arriving record: the current one, or the next when its key sorts before the
  // key of the record `leaving` the tree for it (it is late for this run).
  std::uint32_t RunOf(const void* tag, const std::uint8_t* record, const Leaf& leaving) const;
  // Sends the winner on (fillers from the start are not sent) and returns a free buffer.
  std::uint8_t* EmitWinner();
  void FetchWinner() const;
  // Notes a record leaf leaving the tree (not a filler): a run ends where its run begins.
  void Leave(const Leaf& leaf);
  // Sends a record leaf's bytes on and returns a free buffer.
  std::uint8_t* SendOn(const Leaf& leaf);
  // Sends a record leaf on (not a filler), noting run ends.
  std::uint8_t* Emit(const Leaf& leaf);
  // Replaces the winner by an end sentinel.
  void AdjustEndSentinel(std::uint8_t* buffer);
  Leaf& Winner() { return leaves_[winner_]; }
  std::uint32_t WinnerIndex() const { return winner_; }

  KeyMode keyMode_ = KeyMode::kClassKey;
  bool checkOrder_ = true;
  std::int32_t maxKeyLength_ = 0;
  std::int64_t leafCount_ = 0;
  TQueue* runQueue_ = nullptr;
  std::int64_t recordBytes_ = 0;
  std::uint32_t currentRun_ = 1;
  std::int64_t emitted_ = 0;
  std::uint64_t arrivals_ = 0;
  std::int32_t fillerCounter_ = 0;

 private:
  static bool Before(const Leaf& a, const Leaf& b);
  bool Less(std::uint32_t a, std::uint32_t b) const;
  void SetKey(Leaf& leaf);
  void PlayTournament();
  // Has the helper map the pages of leaves [from, to) and their buffers.
  void MapAhead(std::int64_t from, std::int64_t to);
  void StopMapping();
  // True while the tree still fills (the tournament is played when the last leaf is filled).
  bool Filling();
  // Puts an arriving record into the next empty leaf; returns the leaf's free buffer.
  std::uint8_t* Fill(const void* tag, std::uint8_t* record);
  // The buffer of the next empty leaf: its own at the first filling, later the one that came
  // back when the leaf's record was sent.
  std::uint8_t* FreeBuffer() const {
    return recycled_ ? leaves_[filled_].record : records_ + filled_ * recordBytes_;
  }
  // `bothCores`: the two halves are sorted side by side (at the end of the input, when the
  // core that made the records is free) and merged as they are sent.
  void SendHeld(std::int64_t held, bool bothCores = false);
  // Hands the free buffers of a sent tree to its leaves in the order of their addresses.
  void PutBuffersInOrder();

  Leaf* leaves_ = nullptr;
  // Inner nodes 1..leafCount-1; runs of the whole tree, which play no games, use their memory
  // to note the buffers a sent tree holds (PutBuffersInOrder).
  Node* losers_ = nullptr;
  // Keys shorter than eight bytes are compared over the shorter length: the prefixes order two
  // keys alone while all record keys are of one length or none is shorter than eight bytes.
  bool prefixOrders_ = true;
  std::uint16_t shortestKey_ = 0xFFFF;  // of the record keys so far
  std::uint16_t longestKey_ = 0;
  std::uint32_t winner_ = 0;
  std::uint8_t* records_ = nullptr;  // the leaves' own buffers, recordBytes_ each
  bool fillsLazily_ = false;         // selection: leaves filled without playing (not the merge)
  bool filling_ = false;
  std::int64_t filled_ = 0;
  bool recycled_ = false;  // the tree has been full and sent (runs of the whole tree)
  std::unique_ptr<THelperThread> mapper_;
  std::int64_t mapStep_ = 1;  // leaves mapped per job
};

class TMerge : public TSelect {
 public:
  // Merges `runs` runs of `fileName` listed in `inputQueue`; the single output run goes to
  // `outputQueue`. After Open every step sends one record until the runs are spent. Each record's
  // 16-bit input-file number at `fileNumberPosition` (1-based) selects its descriptor in
  // `descriptors`.
  void Setup(TProcessManager* manager, std::int32_t recordSize, TQueue* outputQueue,
             TQueue* inputQueue, std::int64_t runs, KeyMode keyMode, std::int32_t maxKeyLength,
             const std::string& counterName, const std::string& fileName,
             std::int32_t fileNumberPosition, std::span<const TFileLayout* const> descriptors,
             std::int64_t ioBuffer);
  bool IsGenerator() const override { return true; }
  TProcess* DriverOf() override { return this; }
  void Init() override;
  void Open(TMemorySpace& space) override;
  bool Step() override;
  void Close() override;
  std::int64_t Total() const { return total_; }

 private:
  static void Progress(void* object, std::int64_t records);

  TFile* file_ = nullptr;
  TQueue* inputQueue_ = nullptr;
  TInFilePort** readers_ = nullptr;
  std::int64_t runs_ = 0;
  std::int64_t ioBuffer_ = 0;
  std::span<const TFileLayout* const> descriptors_;
  std::int32_t markOffset_ = 0;
  std::string counterName_;
  std::int64_t counterHandle_ = 0;
  std::int64_t total_ = 0;
};

}  // namespace vld
