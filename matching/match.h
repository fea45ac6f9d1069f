// TMatch: the pipeline process that finds the duplicates.
//
// It receives the match records of all input files sorted by class key, cuts the stream into
// classes of equal class key, compares the records of each class pairwise with TCompare (all
// against all below "Hash-Hürde", through a token hash above it), joins duplicates into groups,
// decides per group which record is kept (the head) and which are duplicates, enriches heads
// through the rating engines, writes the duplicate list, routes every record to its output and
// counts what the statistics report.
//
// Gates: input 1 (match records, by call); outputs (by call) 1 "Single", 2 "Multi",
// 3 "Dubletten" (records of the output record length), 4 the duplicate list (lines of the list
// record length, ending in CR LF), 5 the plain-text statistics (lines of varying length).
//
// Groups: two partitions of a class's records, each a union-find forest with a ring per set.
// Group 1 ("Dubletten"): records that are duplicates of each other, represented by the record
// with the smallest priority key. Group 2 (the block): group 1 plus weaker links, represented by
// the record with the smallest second key (records of dark files first). On equal keys the
// representative of the union's first argument stays.
//
// Call order: CreateIn, Setup, Connect, Run (Open, records, Close). A class's nodes, hash table
// and replicas live in a layer pushed for the class on the class memory and go with it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/runtime/helper_thread.h"
#include "engine/runtime/layers.h"
#include "engine/runtime/process.h"
#include "engine/runtime/statistics.h"
#include "matching/compare.h"
#include "matching/identifier_map.h"
#include "matching/match_document.h"
#include "matching/match_params.h"
#include "matching/match_stats.h"
#include "matching/rating.h"
#include "matching/scanner.h"

namespace vld {

// Counters of the whole run (the token-hash protocol).
struct TMatchCounters {
  std::int64_t classes = 0, oneRecordClasses = 0, pairClasses = 0, hashClasses = 0;
  std::int64_t saving = 0, extraEffort = 0;
  std::int64_t duplicates = 0, rerated = 0, comparisons = 0, hits = 0, repeats = 0;
  std::int64_t replicated = 0, tokenFree = 0;
};

class TMatch : public TProcess {
 public:
  // A record of the current class.
  struct Node {
    Node* prev;           // the node that arrived before (the collector's list, newest first)
    Node* original;       // itself, or for a replica the node it copies
    Node* parent[2];      // union-find parents of group 1 and group 2
    Node* ring[2];        // ring links of group 1 and group 2
    const TInputFileEntry* file;
    std::uint32_t priorityKey;  // 24 bits; smaller is better
    std::uint16_t secondKey;
    std::uint8_t flags;
    bool soundKey;  // the packed key is sound (TCompare::SoundKey)
    std::int32_t size;
    // Bytes of the record's packed key (TCompare::PackKey), which lies right behind the node;
    // -1 when the record is compared as it is (and for replicas).
    std::int32_t keySize;
    std::uint8_t* record;
  };
  enum : std::uint8_t {
    kMultiHead = 1, kDuplicate = 2, kDark = 4, kReplica = 8, kReplicated = 16, kDominated = 32,
    kProcessed = 64, kProcessed2 = 128,
  };

  TMatch();
  void Init() override;
  // `classMemory` is the layer the classes' layers are pushed on (the task's back layer).
  // Fatal "TMatch.Init" when a match record cannot hold an output record.
  void Setup(TProcessManager* manager, const TParameterStore& set,
             const TIdentifierMap& identifiers, std::span<const std::uint8_t, 256> boundaryTable,
             TMemoryLayer& classMemory, TMatchDocument* document,
             const std::string& protocolFile);
  void Open(TMemorySpace& space) override;
  void Close() override;
  ~TMatch() override;
  void OnCall(std::int32_t size, const void* tag, std::uint8_t* record);

  // Classes compared through the token hash are matched in two steps: first every pair is
  // judged, on two cores where the machine has them, and only the pairs that are not "not
  // similar" are kept; then the pairs are gone through in their order, and the kept verdicts
  // take effect, with the repeat check at that moment, exactly as if each pair had been
  // compared in turn. Off: every pair is compared in turn on the task's thread.
  bool parallelCompare = true;

  const TMatchCounters& Counters() const { return counters_; }
  // The pairs judged first so far: a pair once for each word its records share, however often
  // it is listed under that word.
  std::int64_t JudgedPairs() const { return judgedPairs_; }
  // Diagnostics: called after every comparison with the pair and its verdict.
  std::function<void(const Node& a, const Node& b, int verdict)> onCompare;
  const TMatchStatistics& Statistics() const { return *statistics_; }

 private:
  void FinishClass();
  void MatchClass();
  void MatchAllPairs();
  void MatchThroughTokenHash();
  struct HashRecord;
  struct HashEntry;
  struct HashRecords;
  void ListPairs(HashEntry** table, std::int64_t buckets, std::vector<Node*>& list);
  // A record's place in one list of the token hash: the lists of a class one after the other,
  // in the order their pairs are compared.
  struct Member {
    Node* node;
    std::uint32_t end;    // one beyond the last member of its list
    std::uint32_t index;  // the node's number in the class
  };
  // A pair of members whose verdict is not 0, or whose comparison failed.
  struct Kept {
    std::uint32_t first, second;  // member positions, A and B
    std::int32_t verdict;         // kFailed: `failure` is the error's index
    std::int32_t failure;
  };
  static constexpr std::int32_t kFailed = -1;
  // What one thread's judging kept.
  struct Findings {
    std::vector<Kept> kept;
    std::vector<std::exception_ptr> failures;
    std::vector<std::uint64_t> sketches;  // of the members of the list being judged
    std::vector<std::uint32_t> nearby;    // the B of a row its sketches do not tell apart
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pending;  // a claim's pairs to judge
    std::int64_t judged = 0;
  };
  std::int64_t ListMembers(HashEntry** table, std::int64_t buckets, std::int64_t tokens);
  void JudgeMembers(TCompare& compare, Findings& findings);
  void JudgeAllPairs(std::int64_t pairs);
  // `pairs`: the number of pairs of the lists (ListMembers).
  void ReplayPairs(std::int64_t pairs);
  void ReplayEveryPair();
  void KeptPartners(std::uint32_t index,
                    std::vector<std::pair<std::uint32_t, const Kept*>>& partners) const;
  void AddPlaces(std::uint32_t index, std::uint32_t after, std::uint32_t end,
                 std::vector<std::uint32_t>& places) const;
  void JoinGroups(std::uint32_t i, std::uint32_t j);
  template <typename NodeOf>
  void GroupByNode(std::uint32_t n, NodeOf nodeOf, std::vector<std::uint32_t>& start,
                   std::vector<std::uint32_t>& items) const;
  void Mark(std::uint32_t index) { marked_[index >> 6] |= std::uint64_t{1} << (index & 63); }
  bool IsMarked(std::uint32_t index) const { return (marked_[index >> 6] >> (index & 63)) & 1u; }
  bool IsRepeat(Node* a, Node* b);
  int Verdict(TCompare& compare, const Node& a, const Node& b) const;
  void ComparePair(Node* a, Node* b);
  void Decide(Node* a, Node* b, int verdict);
  void Replicate(Node* x, Node* y, int group);
  Node* Find(Node* node, int group);
  void Union(Node* a, Node* b, int group);
  std::int64_t GroupSize(Node* rep, int group) const;
  void OutputBlock(Node* r0);
  void ListLine(const Node& node, std::uint8_t roleSymbol, bool first);
  void SendList(const std::uint8_t* line);
  void Route();
  void WriteProtocol();

  const TParameterStore* set_ = nullptr;
  TCompare* compare_ = nullptr;
  TCompare* secondCompare_ = nullptr;  // the comparison of the second core
  TFileLayout packedLayout_;           // of the nodes' packed keys
  std::int32_t components_ = 0;
  bool twoCores_ = false;
  // The lists of the class's token hash, the next row (member as A) to be judged, what the two
  // threads kept, and the nodes that take part in a kept pair or stand twice in one list.
  Member* members_ = nullptr;
  std::uint32_t memberCount_ = 0;
  std::atomic<std::uint32_t> nextRow_{0};
  std::array<Findings, 2> findings_;
  std::vector<Kept> kept_;
  std::vector<std::exception_ptr> failures_;
  std::vector<std::uint64_t> marked_;
  // The places whose node is marked, by member position, while the pairs are replayed.
  std::vector<std::uint64_t> markedPlaces_;
  std::vector<std::uint32_t> lastList_;
  // The sketches of the class's nodes (see TCompare), in the order they came; node i of the
  // token hash (newest first) has sketch count_ - 1 - i.
  std::int32_t sketchWords_ = 0;
  std::vector<std::uint64_t> sketches_;
  const std::uint64_t* SketchOf(std::uint32_t index) const {
    return sketches_.data() + (count_ - 1 - index) * sketchWords_;
  }
  // The places (member positions) of every node in list order: those of node i are
  // places_[placesStart_[i] .. placesStart_[i + 1]).
  std::vector<std::uint32_t> placesStart_;
  std::vector<std::uint32_t> places_;
  // Group 1 of the class's nodes while the pairs are replayed: each node's group name, the ring
  // of its group and the size of the group of each name.
  std::vector<std::uint32_t> groupOf_;
  std::vector<std::uint32_t> groupRing_;
  std::vector<std::uint32_t> groupSize_;
  // The kept pairs (indices into kept_) of node i as A: keptOfFirst_[keptStart_[i] ..
  // keptStart_[i + 1]).
  std::vector<std::uint32_t> keptStart_;
  std::vector<std::uint32_t> keptOfFirst_;
  // B's node of each of those pairs, side by side with keptOfFirst_: the rows of a node read its
  // partners in a row instead of one pair and one member after the other.
  std::vector<std::uint32_t> keptPartner_;
  std::unique_ptr<HashRecords> hashRecords_;  // of the class's tokens (pairs judged first)
  // A token on its way into the token hash: its key, its bucket and its record.
  struct HashToken {
    std::uint64_t key;
    HashEntry** slot;
    Node* node;
    std::uint32_t index;
  };
  std::vector<HashToken> hashTokens_;
  THelperThread secondCore_;  // judges with secondCompare_; goes first, before what it reads
  TTokenizer* tokenizer_ = nullptr;
  TRecordLister* lister_ = nullptr;
  TRatingSet* rating_ = nullptr;
  TMatchStatistics* statistics_ = nullptr;
  std::array<TStatistics*, 8> samples_{};
  TMemoryLayer* classMemory_ = nullptr;
  TMatchDocument* document_ = nullptr;
  std::string protocolFile_;

  // The current class.
  TMemoryLayer* classLayer_ = nullptr;
  Node* newest_ = nullptr;
  std::int64_t count_ = 0;
  std::uint8_t* classKey_ = nullptr;
  std::int32_t classKeyLength_ = 0;
  bool classOpen_ = false;
  // The replicas made of each node of the class, newest last: a node already in a group is
  // found through its few copies instead of a walk around the whole group.
  std::unordered_map<const Node*, std::vector<Node*>> copies_;

  // Output.
  std::int32_t outputLength_ = 0;
  bool writeCrLf_ = false;
  bool connected_[6] = {};
  std::uint8_t* listLine_ = nullptr;
  std::uint8_t* emptyLine_ = nullptr;
  std::int32_t listLength_ = 0;
  std::vector<std::int64_t> ratingChanges_;
  std::vector<RatedRecord> blockRecords_;

  TMatchCounters counters_;
  std::int64_t judgedPairs_ = 0;
  std::int64_t classComparisons_ = 0, classRepeats_ = 0;
};

}  // namespace vld
