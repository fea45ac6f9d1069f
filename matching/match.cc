#include "matching/match.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <numeric>
#include <thread>
#include <utility>

#include "engine/files/global.h"
#include "engine/runtime/hooks.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/fatal.h"

namespace vld {
namespace {

constexpr std::int64_t kMaxCount = 2147483647;

std::uint16_t PriorityOf(std::uint32_t key) { return static_cast<std::uint16_t>((key >> 8) & 0xFFFF); }

std::uint8_t* PackedKeyOf(TMatch::Node* node) { return reinterpret_cast<std::uint8_t*>(node + 1); }
const std::uint8_t* PackedKeyOf(const TMatch::Node* node) {
  return reinterpret_cast<const std::uint8_t*>(node + 1);
}

bool KeysDiffer(const std::uint8_t* a, std::int32_t la, const std::uint8_t* b, std::int32_t lb) {
  return std::memcmp(a, b, static_cast<std::size_t>(std::min(la, lb))) != 0;
}

}  // namespace

// The token hash of one class. A record of a token after its first: pairs compared in turn chain
// them to their entry, newest first; pairs judged first keep them in the order they were hashed
// (HashRecords), and the lists are laid out from there.
struct TMatch::HashRecord {
  Node* node;
  union {
    HashRecord* next;
    HashEntry* entry;
  };
  std::uint32_t index;  // the node's number in the class
};
struct TMatch::HashEntry {
  std::uint64_t key;
  Node* first;
  HashRecord* further;  // newest first (pairs compared in turn)
  HashEntry* next;      // next entry of the bucket
  std::uint32_t firstIndex;
  std::uint32_t count;  // records after the first
  // While the lists are laid out: one beyond the list's last place, and the place of the next
  // record after the first, counting down.
  std::uint32_t end;
  std::uint32_t fill;
};

// The records after the first of the class's tokens, in the order they were hashed, in blocks of
// the class memory.
struct TMatch::HashRecords {
  static constexpr std::uint32_t kBlock = 1024;
  std::vector<HashRecord*> blocks;
  std::uint32_t inLast = kBlock;  // records in the last block
  void Clear() {
    blocks.clear();
    inLast = kBlock;
  }
  HashRecord& Add(TMemoryLayer& memory) {
    if (inLast == kBlock) {
      blocks.push_back(static_cast<HashRecord*>(memory.Alloc(kBlock * sizeof(HashRecord))));
      inLast = 0;
    }
    return blocks.back()[inLast++];
  }
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      const std::uint32_t n = b + 1 < blocks.size() ? kBlock : inLast;
      for (std::uint32_t i = 0; i < n; ++i) visit(blocks[b][i]);
    }
  }
};

void TMatch::Init() {
  hashRecords_ = std::make_unique<HashRecords>();
  compare_ = CreateOwned<TCompare>(*this, 0);
  secondCompare_ = CreateOwned<TCompare>(*this, 0);
  tokenizer_ = CreateOwned<TTokenizer>(*this, 0);
  lister_ = CreateOwned<TRecordLister>(*this, 0);
  rating_ = CreateOwned<TRatingSet>(*this, 0);
  statistics_ = CreateOwned<TMatchStatistics>(*this, 0);
  for (auto& s : samples_) s = CreateOwned<TStatistics>(*this, 0);
}

void TMatch::Setup(TProcessManager* manager, const TParameterStore& set,
                   const TIdentifierMap& identifiers,
                   std::span<const std::uint8_t, 256> boundaryTable, TMemoryLayer& classMemory,
                   TMatchDocument* document, const std::string& protocolFile) {
  Register(*this, manager);
  set_ = &set;
  const TParameterFields& f = set.Fields();
  outputLength_ = f.outputRecordLength;
  // A record with its match key and a line end is the longest output record.
  const std::int32_t room = f.matchRecordLength + (f.outputWithMatchKey && f.crlf ? 2 : 0);
  if (room < outputLength_) Fatal("TMatch.Init");
  writeCrLf_ = f.crlf;
  ActivateInput(1, f.matchRecordLength, 0, BindCall<&TMatch::OnCall>(this), {});
  for (int g = 1; g <= 3; ++g) ActivateOutput(g, kModeCall, outputLength_);
  ActivateOutput(4, kModeCall, f.listRecordLength);
  ActivateOutput(5, kModeCall, 0);
  components_ = std::max<std::int32_t>(f.componentCount, 0);
  packedLayout_ = TCompare::PackedLayout(components_);
  compare_->Init(set, identifiers, boundaryTable);
  secondCompare_->Init(set, identifiers, boundaryTable);
  lister_->Setup(f.listRecordLength, set.FieldVector(7));
  rating_->Setup(set);
  statistics_->Setup(set);
  classMemory_ = &classMemory;
  document_ = document;
  protocolFile_ = protocolFile;
  listLength_ = f.listRecordLength;
  ratingChanges_.assign(rating_->FieldCount(), 0);
}

void TMatch::Open(TMemorySpace& space) {
  classKeyLength_ = set_->Fields().classKeyLength;
  classKey_ = static_cast<std::uint8_t*>(space.Alloc(std::max(classKeyLength_, 1)));
  for (int g = 1; g <= 5; ++g) connected_[g] = OutputGate(g).IsConnected();
  if (connected_[4]) {
    listLine_ = static_cast<std::uint8_t*>(space.Alloc(listLength_));
    emptyLine_ = static_cast<std::uint8_t*>(space.Alloc(listLength_));
    std::memset(emptyLine_, ' ', static_cast<std::size_t>(listLength_));
    emptyLine_[listLength_ - 2] = 13;
    emptyLine_[listLength_ - 1] = 10;
  }
  classOpen_ = false;
  twoCores_ = parallelCompare && std::thread::hardware_concurrency() > 1;
  // Only pairs judged first are told apart by their sketches; pairs compared in turn are
  // compared whole.
  sketchWords_ = parallelCompare ? compare_->SketchWords() : 0;
  sketches_.clear();
}

TMatch::TMatch() = default;
TMatch::~TMatch() = default;

// ---- Class building -------------------------------------------------------------------------

void TMatch::OnCall(std::int32_t size, const void* tag, std::uint8_t* record) {
  const auto* file = static_cast<const TInputFileEntry*>(&LayoutOf(tag));
  const std::uint8_t* key = record + file->classKeyPosition - 1;
  if (classOpen_ && KeysDiffer(classKey_, classKeyLength_, key, file->classKeyLength)) {
    FinishClass();
  }
  if (!classOpen_) {
    std::memcpy(classKey_, key, std::min<std::size_t>(file->classKeyLength, classKeyLength_));
    classLayer_ = PushLayer(*classMemory_);
    classOpen_ = true;
    newest_ = nullptr;
    count_ = 0;
    copies_.clear();
    sketches_.clear();
  }
  const std::int32_t bytes = std::max(size, outputLength_);
  const std::span<const std::uint8_t> whole(record, static_cast<std::size_t>(size));
  const std::int32_t keySize = TCompare::PackedKeySize(*file, whole, components_);
  const std::int64_t keyRoom = (std::max(keySize, 0) + 7) & ~7;
  auto* node = static_cast<Node*>(
      classLayer_->Alloc(CheckedAdd<std::int64_t>(sizeof(Node) + keyRoom, bytes)));
  node->keySize = keySize;
  node->soundKey = false;
  std::uint64_t* sketch = nullptr;
  if (sketchWords_ > 0) {
    sketches_.resize(sketches_.size() + static_cast<std::size_t>(sketchWords_),
                     TCompare::kUnknownWord);
    sketch = sketches_.data() + sketches_.size() - sketchWords_;
  }
  if (keySize >= 0) {
    TCompare::PackKey(*file, whole, components_, PackedKeyOf(node));
    node->soundKey = compare_->SoundKey(
        packedLayout_, std::span(PackedKeyOf(node), static_cast<std::size_t>(keySize)), sketch);
  }
  node->record = PackedKeyOf(node) + keyRoom;
  std::memcpy(node->record, record, static_cast<std::size_t>(size));
  if (bytes > size) std::memset(node->record + size, ' ', static_cast<std::size_t>(bytes - size));
  node->size = size;
  node->file = file;
  node->original = node;
  node->parent[0] = node->parent[1] = node;
  node->ring[0] = node->ring[1] = node;
  const TParameterFields& f = set_->Fields();
  std::uint32_t p;
  std::uint32_t low;
  if (file->type == InputFileType::kKompaktsperr) {
    std::uint32_t own = 0;
    if (file->compactWithPriority && file->priorityPosition > 0) {
      own = record[file->priorityPosition - 1] | (record[file->priorityPosition] << 8);
    }
    p = (file->priority + 4 * own) & 0xFFFF;
    low = 0;
  } else {
    std::uint32_t own = 0;
    if (f.priorityField.position > 0 && f.priorityField.length > 0) {
      own = static_cast<std::uint32_t>(ParseUnsigned(
          std::string_view(reinterpret_cast<const char*>(record) + f.priorityField.position - 1,
                           f.priorityField.length),
          3));
    }
    p = (file->priority + 4 * own) & 0xFFFF;
    low = 255u - record[file->flagPosition - 1];
  }
  node->priorityKey = (p << 8) | low;
  const std::uint16_t q = static_cast<std::uint16_t>(p ^ 1u);
  node->secondKey = static_cast<std::uint16_t>((q >> 1) | ((q & 1u) << 15));
  node->flags = (p & 1u) ? kDark : 0;
  node->prev = newest_;
  newest_ = node;
  ++count_;
}

void TMatch::FinishClass() {
  MatchClass();
  Route();
  const std::int64_t unused = classLayer_->Available();
  if (count_ > 1) samples_[0]->Add(unused);
  Free(classLayer_);
  classLayer_ = nullptr;
  classOpen_ = false;
  newest_ = nullptr;
  count_ = 0;
}

// ---- Groups ---------------------------------------------------------------------------------

TMatch::Node* TMatch::Find(Node* node, int group) {
  Node* root = node;
  while (root->parent[group] != root) root = root->parent[group];
  while (node != root) {
    Node* next = node->parent[group];
    node->parent[group] = root;
    node = next;
  }
  return root;
}

void TMatch::Union(Node* a, Node* b, int group) {
  Node* ra = Find(a, group);
  Node* rb = Find(b, group);
  if (ra != rb) {
    const bool bBetter = group == 0 ? rb->priorityKey < ra->priorityKey
                                    : rb->secondKey < ra->secondKey;
    Node* rep = bBetter ? rb : ra;
    Node* other = bBetter ? ra : rb;
    other->parent[group] = rep;
    std::swap(ra->ring[group], rb->ring[group]);
  }
  if (group == 0) Union(a, b, 1);
}

std::int64_t TMatch::GroupSize(Node* rep, int group) const {
  std::int64_t n = 1;
  for (Node* x = rep->ring[group]; x != rep; x = x->ring[group]) ++n;
  return n;
}

void TMatch::Replicate(Node* x, Node* y, int group) {
  // Nothing to do when y's group already holds x itself (an original) or a copy made of x.
  Node* const target = Find(y, 1);
  if (x->original == x && Find(x, 1) == target) return;
  std::vector<Node*>& copies = copies_[x];
  for (Node* copy : copies) {
    if (Find(copy, 1) == target) return;
  }
  auto* replica = static_cast<Node*>(classLayer_->Alloc(sizeof(Node)));
  *replica = *x;
  replica->original = x;
  replica->keySize = -1;  // its packed key stays behind the original
  replica->soundKey = false;
  replica->flags = static_cast<std::uint8_t>((x->flags & ~kReplicated) | kReplica);
  replica->parent[0] = replica->parent[1] = replica;
  replica->ring[0] = replica->ring[1] = replica;
  replica->prev = newest_;
  newest_ = replica;
  copies.push_back(replica);
  x->flags |= kReplicated;
  ++counters_.replicated;
  Union(y, replica, group);
}

// ---- Matching -------------------------------------------------------------------------------

bool TMatch::IsRepeat(Node* a, Node* b) {
  if (set_->Fields().repeaterOptimisation && Find(a, 0) == Find(b, 0)) {
    ++counters_.repeats;
    ++classRepeats_;
    return true;
  }
  return false;
}

// The comparison reads the packed keys, or the record of a node that has none.
int TMatch::Verdict(TCompare& compare, const Node& a, const Node& b) const {
  const auto layout = [this](const Node& n) -> const TFileLayout& {
    return n.keySize >= 0 ? packedLayout_ : *n.file;
  };
  const auto key = [](const Node& n) {
    return n.keySize >= 0
               ? std::span<const std::uint8_t>(PackedKeyOf(&n), static_cast<std::size_t>(n.keySize))
               : std::span<const std::uint8_t>(n.record, static_cast<std::size_t>(n.size));
  };
  std::int32_t score = 0;
  return compare.Similar(layout(a), layout(b), score, key(b), key(a), a.soundKey && b.soundKey);
}

void TMatch::ComparePair(Node* a, Node* b) {
  if (IsRepeat(a, b)) return;
  Decide(a, b, Verdict(*compare_, *a, *b));
}

// ---- Pairs judged first, replayed after ------------------------------------------------------
//
// A verdict depends only on the two records, which stay unchanged while the class is matched;
// what depends on the order is the repeat check and what a verdict does to the groups. So the
// pairs of a token-hash class are judged first, in any order and on two cores, and only the
// verdicts that are not 0 are kept, with their pair's place. Then the pairs are gone through in
// their order once more: a pair's verdict is the kept one or 0. A record that takes part in no
// kept pair stays a group of its own, so a pair with it is never a repeat and its verdict is 0:
// the pairs of its row are only counted.
//
// Two records that share several words stand together in several lists (a first name is a word
// of the name and the first name): a pair that an earlier list already holds in the same order
// is not judged again; when its turn comes, the verdict of its first place is taken.

// Items 0..n-1 grouped by the node nodeOf(item) they belong to, in item order:
// items[start[i] .. start[i + 1]) are node i's.
template <typename NodeOf>
void TMatch::GroupByNode(std::uint32_t n, NodeOf nodeOf, std::vector<std::uint32_t>& start,
                         std::vector<std::uint32_t>& items) const {
  start.assign(static_cast<std::size_t>(count_) + 1, 0);
  for (std::uint32_t k = 0; k < n; ++k) ++start[nodeOf(k) + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  items.resize(n);
  std::vector<std::uint32_t> free(start.begin(), start.end() - 1);
  for (std::uint32_t k = 0; k < n; ++k) items[free[nodeOf(k)]++] = k;
}

namespace {
constexpr std::uint32_t kRowsPerClaim = 16;
constexpr std::int64_t kPairsForTwoCores = 20000;  // fewer are judged on the task's thread alone
}  // namespace

// The lists of the token hash one after the other, in the order of their pairs: buckets in
// index order, the entries of a bucket in chain order, an entry's records as listed. Returns the
// number of pairs. A node that stands twice in one list is marked: it is compared with itself.
std::int64_t TMatch::ListMembers(HashEntry** table, std::int64_t buckets, std::int64_t tokens) {
  members_ = static_cast<Member*>(
      classLayer_->Alloc(CheckedMul<std::int64_t>(std::max<std::int64_t>(tokens, 1), sizeof(Member))));
  marked_.assign(static_cast<std::size_t>((count_ + 63) / 64), 0);
  lastList_.assign(static_cast<std::size_t>(count_), std::numeric_limits<std::uint32_t>::max());
  std::uint32_t at = 0;
  std::int64_t pairs = 0;
  // Each list gets its places: its first record at the front, the places of the others filled
  // from the end in the order they were hashed, which puts the newest first. (Laid out from the
  // records in their order, not by walking a chain per list: its records lie all over the class
  // memory, one cache miss after the other.)
  for (std::int64_t b = 0; b < buckets; ++b) {
    for (HashEntry* e = table[b]; e != nullptr; e = e->next) {
      const std::uint32_t end = at + 1 + e->count;
      members_[at] = {e->first, end, e->firstIndex};
      e->end = e->fill = end;
      const std::int64_t k = end - at;
      pairs += k * (k - 1) / 2;
      at = end;
    }
  }
  hashRecords_->ForEach([this](const HashRecord& r) {
    HashEntry& e = *r.entry;
    members_[--e.fill] = {r.node, e.end, r.index};
  });
  memberCount_ = at;
  // A node that stands twice in one list is compared with itself.
  for (std::uint32_t m = 0, list = 0; m < at; ++list) {
    for (const std::uint32_t end = members_[m].end; m < end; ++m) {
      const std::uint32_t index = members_[m].index;
      if (lastList_[index] == list) Mark(index);
      lastList_[index] = list;
    }
  }
  // The places of every node, in list order.
  GroupByNode(
      at, [this](std::uint32_t m) { return members_[m].index; }, placesStart_, places_);
  return pairs;
}

// Judges the pairs of rows claimed a few at a time; a row is a member as A with every member
// after it in its list as B.
void TMatch::JudgeMembers(TCompare& compare, Findings& found) {
  // A fatal error of one comparison waits for its pair's turn: the pair may turn out to be a
  // repeat that is never compared.
  ScopedFatalHook hook(ThrowingFatalHook);
  // The records of a large class lie far apart in memory: the packed keys of the pairs a little
  // ahead are fetched while the current pair is compared. They lie right behind their nodes.
  constexpr std::uint32_t kAhead = 16;
  constexpr std::size_t kBytes = 192;  // the node's end and the packed key of a usual record
  // Rows with fewer B than this test them one by one (unless their list is laid out already);
  // a row with as many or more is laid out with its list and tested several at a time. The
  // pair-by-pair test reads both sketches word by word and branches on every component (at
  // 10M records the sketch tests take about a quarter less processor time than with sixteen
  // here, with four or eight lanes alike).
  constexpr std::uint32_t kShortList = 4;
  const Member* const members = members_;
  const std::uint32_t count = memberCount_;
  // The sketches of the members lineFrom .. lineEnd - 1 of the list this thread is in, word w
  // of member m at line[w * stride + m - lineFrom], and the B of the rows tested together that
  // they do not tell apart: of row r at nearby[(r - testedFrom) * stride], nearCount of them.
  const auto words = static_cast<std::uint32_t>(sketchWords_);
  const std::size_t sketchBytes = std::size_t{words} * sizeof(std::uint64_t);
  constexpr std::uint32_t kSketchesAhead = 8;  // a list's sketches fetched ahead
  constexpr std::uint32_t kSketchRowsAhead = 24;
  std::vector<std::uint64_t>& line = found.sketches;
  std::vector<std::uint32_t>& nearby = found.nearby;
  std::uint32_t lineFrom = 0, lineEnd = 0, stride = 0;
  std::uint32_t testedFrom = 0, testedEnd = 0;
  std::array<TCompare::TSketchRow, kRowsPerClaim> rows;
  std::array<std::uint32_t, kRowsPerClaim> nearCount{};
  // A member's sketch, all its cache lines.
  const auto fetchSketch = [&](std::uint32_t m) {
    const auto* sketch = reinterpret_cast<const char*>(SketchOf(members[m].index));
    for (std::size_t at = 0; at < sketchBytes; at += 64) __builtin_prefetch(sketch + at);
    __builtin_prefetch(sketch + sketchBytes - 1);
  };
  // Tests the sketches of rows r .. of the claim's end in A's list against their B. The line of
  // a large list does not stay in the cache from one row to the next: it is gone through in
  // blocks, each block for all rows at once.
  const auto testRows = [&](std::uint32_t r, std::uint32_t claimEnd) {
    const std::uint32_t end = members[r].end;
    if (end != lineEnd) {
      // Sketches that say nothing behind the list: the test reads several at a time. (Only
      // those: the members' words are all written below.)
      lineFrom = r;
      lineEnd = end;
      stride = end - r + TCompare::kLanesBeyond;
      line.resize(static_cast<std::size_t>(stride) * words);
      for (std::uint32_t w = 0; w < words; ++w) {
        std::fill_n(line.begin() + std::size_t{w} * stride + (end - r), TCompare::kLanesBeyond,
                    TCompare::kUnknownWord);
      }
      // The members' sketches lie wherever their records came: fetched a few members ahead.
      for (std::uint32_t m = r; m < end; ++m) {
        if (m + kSketchesAhead < end) fetchSketch(m + kSketchesAhead);
        const std::uint64_t* sketch = SketchOf(members[m].index);
        for (std::uint32_t w = 0; w < words; ++w) line[w * stride + (m - r)] = sketch[w];
      }
    }
    testedFrom = r;
    testedEnd = std::min(claimEnd, end - 1);
    const std::uint32_t n = testedEnd - r;
    const std::size_t room = static_cast<std::size_t>(n) * stride;
    if (nearby.size() < room) nearby.resize(room);
    for (std::uint32_t i = 0; i < n; ++i) {
      // A's sketch from the line, where the rows' sketches lie next to each other.
      std::array<std::uint64_t, TCompare::kMostSketchWords> sketch;
      for (std::uint32_t w = 0; w < words; ++w) sketch[w] = line[w * stride + (r + i - lineFrom)];
      compare.SketchRow(sketch.data(), rows[i]);
      nearCount[i] = 0;
    }
    constexpr std::uint32_t kBlock = 256;
    for (std::uint32_t block = r + 1 - lineFrom; block < end - lineFrom; block += kBlock) {
      const std::uint32_t blockEnd = std::min(block + kBlock, end - lineFrom);
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t start = std::max(block, r + i + 1 - lineFrom);
        if (start >= blockEnd) continue;
        std::uint32_t* near = nearby.data() + static_cast<std::size_t>(i) * stride;
        nearCount[i] +=
            compare.NotApart(rows[i], line.data(), stride, start, blockEnd, near + nearCount[i]);
      }
    }
  };
  // The pairs of a claim that their sketches do not tell apart, A's and B's member positions:
  // judged after the claim's rows are tested, each B's record fetched a few pairs ahead,
  // whichever row it belongs to (a row of a small list has fewer B than that). Rows of a long
  // list without sketches hand over their pairs a few thousand at a time.
  constexpr std::size_t kPendingMost = 4096;
  std::vector<std::pair<std::uint32_t, std::uint32_t>>& pending = found.pending;
  // From the node's last bytes (the comparison reads soundKey first) into its packed key.
  const auto fetch = [&](std::uint32_t m) {
    const auto* bytes = reinterpret_cast<const char*>(&members[m].node->soundKey);
    for (std::size_t at = 0; at < kBytes; at += 64) __builtin_prefetch(bytes + at);
    __builtin_prefetch(bytes + kBytes - 1);
  };
  // True when an earlier list of A's (other than the row's own) holds the pair in the same
  // order: it was dealt with there, and its verdict comes from there when its turn comes here
  // (two records that share a surname and a street stand together in two lists). Both nodes'
  // places are in list order, and a list before the row's ends before it.
  const auto heldBefore = [&](std::uint32_t r, std::uint32_t s) {
    const std::uint32_t a = members[r].index;
    const std::uint32_t x0 = placesStart_[a];
    // (Where the row's list is A's first, a quarter of the pairs, B's places are not needed.)
    if (members[places_[x0]].end == members[r].end) return false;
    const std::uint32_t* q = places_.data() + placesStart_[members[s].index];
    const std::uint32_t* const qEnd = places_.data() + placesStart_[members[s].index + 1];
    for (std::uint32_t x = x0; x < placesStart_[a + 1]; ++x) {
      const std::uint32_t p = places_[x];
      const std::uint32_t end = members[p].end;
      if (end == members[r].end) break;  // the row's own list: no earlier one follows
      while (q != qEnd && *q <= p) ++q;
      if (q == qEnd) return false;
      if (*q < end) return true;
    }
    return false;
  };
  const auto judgePending = [&] {
    const std::size_t n = pending.size();
    // A's record changes with the row: fetched too (once a row's first pair has it, the rest of
    // the row finds it in the cache). B's places are fetched in two steps, where they start and
    // then the places.
    const auto fetchPair = [&](std::size_t k) {
      fetch(pending[k].second);
      __builtin_prefetch(&placesStart_[members[pending[k].second].index]);
      if (k == 0 || pending[k].first != pending[k - 1].first) fetch(pending[k].first);
    };
    const auto fetchPlaces = [&](std::size_t k) {
      __builtin_prefetch(&places_[placesStart_[members[pending[k].second].index]]);
    };
    for (std::size_t k = 0; k < std::min<std::size_t>(n, kAhead); ++k) fetchPair(k);
    for (std::size_t k = 0; k < std::min<std::size_t>(n, kAhead / 2); ++k) fetchPlaces(k);
    for (std::size_t k = 0; k < n; ++k) {
      if (k + kAhead < n) fetchPair(k + kAhead);
      if (k + kAhead / 2 < n) fetchPlaces(k + kAhead / 2);
      const auto [r, s] = pending[k];
      if (heldBefore(r, s)) continue;
      ++found.judged;
      try {
        const int verdict = Verdict(compare, *members[r].node, *members[s].node);
        if (verdict != 0) found.kept.push_back({r, s, verdict, 0});
      } catch (...) {
        found.kept.push_back({r, s, kFailed, static_cast<std::int32_t>(found.failures.size())});
        found.failures.push_back(std::current_exception());
      }
    }
    pending.clear();
  };
  for (;;) {
    const std::uint32_t from = nextRow_.fetch_add(kRowsPerClaim, std::memory_order_relaxed);
    if (from >= count) return;
    const std::uint32_t to = std::min(count, from + kRowsPerClaim);
    testedEnd = 0;
    for (std::uint32_t r = from; r < to; ++r) {
      // A short list reads the sketches of its members as they come, wherever their records
      // came: each member's sketch is fetched a few rows before its list's first row.
      if (words > 0 && r + kSketchRowsAhead < count) fetchSketch(r + kSketchRowsAhead);
      const Member& a = members[r];
      if (a.end == r + 1) continue;
      const auto judge = [&](std::uint32_t s) {
        pending.push_back({r, s});
        if (pending.size() == kPendingMost) judgePending();
      };
      // Most pairs of a large class are far apart; their sketches tell so. In a long list several
      // pairs at a time, and the rows of a claim together: its sketches are laid out word by
      // word once.
      if (words > 0 && (a.end == lineEnd || a.end - r > kShortList)) {
        if (r >= testedEnd) testRows(r, to);
        const std::uint32_t* near =
            nearby.data() + static_cast<std::size_t>(r - testedFrom) * stride;
        for (std::uint32_t k = 0; k < nearCount[r - testedFrom]; ++k) judge(lineFrom + near[k]);
      } else if (words > 0) {
        const std::uint64_t* sketchA = SketchOf(a.index);
        for (std::uint32_t s = r + 1; s < a.end; ++s) {
          if (!compare.Apart(sketchA, SketchOf(members[s].index))) judge(s);
        }
      } else {
        for (std::uint32_t s = r + 1; s < a.end; ++s) judge(s);
      }
    }
    judgePending();
  }
}

void TMatch::JudgeAllPairs(std::int64_t pairs) {
  nextRow_.store(0, std::memory_order_relaxed);
  for (Findings& f : findings_) {
    f.kept.clear();
    f.failures.clear();
    f.judged = 0;
  }
  const bool helped = twoCores_ && pairs >= kPairsForTwoCores;
  std::exception_ptr helperError;
  if (helped) {
    secondCore_.Start([this, &helperError] {
      try {
        JudgeMembers(*secondCompare_, findings_[1]);
      } catch (...) {
        helperError = std::current_exception();
      }
    });
  }
  try {
    JudgeMembers(*compare_, findings_[0]);
  } catch (...) {
    secondCore_.Wait();  // the class's records stay until the second core has let go of them
    throw;
  }
  secondCore_.Wait();
  if (helperError) RaiseHere(std::move(helperError));
  // In the order of the pairs; the failures' indices become indices into one list.
  kept_.clear();
  failures_.clear();
  for (Findings& f : findings_) {
    judgedPairs_ += f.judged;
    const auto offset = static_cast<std::int32_t>(failures_.size());
    for (Kept k : f.kept) {
      if (k.verdict == kFailed) k.failure += offset;
      kept_.push_back(k);
    }
    for (std::exception_ptr& e : f.failures) failures_.push_back(std::move(e));
  }
  std::sort(kept_.begin(), kept_.end(), [](const Kept& x, const Kept& y) {
    return x.first != y.first ? x.first < y.first : x.second < y.second;
  });
  for (const Kept& k : kept_) {
    Mark(members_[k.first].index);
    Mark(members_[k.second].index);
  }
  // The kept pairs by their first node, for the places where a pair was not judged again.
  GroupByNode(static_cast<std::uint32_t>(kept_.size()),
              [this](std::uint32_t i) { return members_[kept_[i].first].index; }, keptStart_,
              keptOfFirst_);
  keptPartner_.resize(keptOfFirst_.size());
  for (std::size_t k = 0; k < keptOfFirst_.size(); ++k) {
    keptPartner_[k] = members_[kept_[keptOfFirst_[k]].second].index;
  }
}

// The places of node `index` in the lists after place `after` and before `end`, added to
// `places`.
void TMatch::AddPlaces(std::uint32_t index, std::uint32_t after, std::uint32_t end,
                       std::vector<std::uint32_t>& places) const {
  const auto first = places_.begin() + placesStart_[index];
  const auto last = places_.begin() + placesStart_[index + 1];
  for (auto it = std::upper_bound(first, last, after); it != last && *it < end; ++it) {
    places.push_back(*it);
  }
}

// The kept pairs with node `index` first, wherever they were judged: B's node and the pair.
void TMatch::KeptPartners(std::uint32_t index,
                          std::vector<std::pair<std::uint32_t, const Kept*>>& partners) const {
  partners.clear();
  for (std::uint32_t k = keptStart_[index]; k < keptStart_[index + 1]; ++k) {
    partners.push_back({keptPartner_[k], &kept_[keptOfFirst_[k]]});
  }
}

// Group 1 of nodes i and j becomes one (the smaller takes the other's name).
void TMatch::JoinGroups(std::uint32_t i, std::uint32_t j) {
  if (groupSize_[groupOf_[i]] < groupSize_[groupOf_[j]]) std::swap(i, j);
  const std::uint32_t name = groupOf_[i];
  groupSize_[name] += groupSize_[groupOf_[j]];
  std::uint32_t g = j;
  do {
    groupOf_[g] = name;
    g = groupRing_[g];
  } while (g != j);
  std::swap(groupRing_[i], groupRing_[j]);
}

// The pairs in their order, each as if it were compared now. Most pairs of a row are neither
// kept nor repeats: they are only counted. A row of a marked node goes through the places that
// need more, in order: its kept pairs, the pairs judged at an earlier place, and the members of
// A's group 1 (the repeats), which grows when a kept pair joins another group to it; where A's
// group has more members than the row has places, the row's marked places are gone through
// instead. A repeat is decided by the nodes' group names, which follow group 1 of the class's
// own nodes (only a verdict 5 joins two of them; replicas join groups of their own).
void TMatch::ReplayPairs(std::int64_t pairs) {
  if (onCompare) {
    ReplayEveryPair();
    return;
  }
  const bool repeater = set_->Fields().repeaterOptimisation;
  const auto n = static_cast<std::size_t>(count_);
  groupOf_.resize(n);
  groupRing_.resize(n);
  groupSize_.assign(n, 1);
  std::iota(groupOf_.begin(), groupOf_.end(), 0u);
  std::iota(groupRing_.begin(), groupRing_.end(), 0u);
  std::size_t next = 0;  // the next kept pair
  std::vector<std::pair<std::uint32_t, const Kept*>> partners;
  std::vector<std::uint32_t> events;
  // The marked places, 64 at a time: only their rows and places need more than counting.
  markedPlaces_.assign((static_cast<std::size_t>(memberCount_) + 63) / 64, 0);
  for (std::uint32_t m = 0; m < memberCount_; ++m) {
    if (IsMarked(members_[m].index)) markedPlaces_[m >> 6] |= std::uint64_t{1} << (m & 63);
  }
  // Calls f(s) for the marked places s from .. end - 1, in order.
  const auto forMarked = [this](std::uint32_t from, std::uint32_t end, auto f) {
    for (std::size_t w = from >> 6; w < (std::size_t{end} + 63) >> 6; ++w) {
      std::uint64_t bits = markedPlaces_[w];
      if (w == from >> 6) bits &= ~std::uint64_t{0} << (from & 63);
      while (bits != 0) {
        const auto s = static_cast<std::uint32_t>((w << 6) | std::countr_zero(bits));
        if (s >= end) return;
        f(s);
        bits &= bits - 1;
      }
    }
  };
  // The pairs of the rows of unmarked nodes are only counted.
  std::int64_t onlyCounted = pairs;
  forMarked(0, memberCount_, [&](std::uint32_t r) { onlyCounted -= members_[r].end - r - 1; });
  counters_.comparisons += onlyCounted;
  classComparisons_ += onlyCounted;
  forMarked(0, memberCount_, [&](std::uint32_t r) {
    const Member& a = members_[r];
    std::int64_t counted = a.end - r - 1;  // the pairs of the row only counted
    KeptPartners(a.index, partners);
    // The pair at place s; true when its verdict joined B's group to A's.
    const auto replay = [&](std::uint32_t s) {
      const Member& b = members_[s];
      --counted;
      const Kept* kept = nullptr;
      if (next < kept_.size() && kept_[next].first == r && kept_[next].second == s) {
        kept = &kept_[next++];
      }
      if (repeater && groupOf_[a.index] == groupOf_[b.index]) {
        ++counters_.repeats;
        ++classRepeats_;
        return false;
      }
      // Judged at an earlier place of the pair, or not similar.
      for (std::size_t i = 0; kept == nullptr && i < partners.size(); ++i) {
        if (partners[i].first == b.index) kept = partners[i].second;
      }
      if (kept == nullptr) {
        Decide(a.node, b.node, 0);
        return false;
      }
      if (kept->verdict == kFailed) {
        RaiseHere(failures_[static_cast<std::size_t>(kept->failure)]);
      }
      const bool joins = kept->verdict == 5 && groupOf_[a.index] != groupOf_[b.index];
      Decide(a.node, b.node, kept->verdict);
      if (joins) JoinGroups(a.index, b.index);
      return joins;
    };
    const auto replayMarked = [&](std::uint32_t from) { forMarked(from, a.end, replay); };
    // Places of the members of A's group after place `after`.
    const auto addGroup = [&](std::uint32_t after) {
      std::uint32_t g = a.index;
      do {
        AddPlaces(g, after, a.end, events);
        g = groupRing_[g];
      } while (g != a.index);
    };
    const auto few = [&](std::uint32_t after) {
      return !repeater || groupSize_[groupOf_[a.index]] + partners.size() < (a.end - after) / 4;
    };
    if (!few(r)) {
      replayMarked(r + 1);
    } else {
      events.clear();
      for (std::size_t k = next; k < kept_.size() && kept_[k].first == r; ++k) {
        events.push_back(kept_[k].second);
      }
      for (const auto& p : partners) AddPlaces(p.first, r, a.end, events);
      if (repeater) addGroup(r);
      std::sort(events.begin(), events.end());
      events.erase(std::unique(events.begin(), events.end()), events.end());
      for (std::size_t e = 0; e < events.size(); ++e) {
        const std::uint32_t s = events[e];
        if (!replay(s) || !repeater) continue;
        // B's group is A's now: its places further on in the row are repeats.
        if (!few(s)) {
          replayMarked(s + 1);
          break;
        }
        addGroup(s);
        const auto rest = events.begin() + static_cast<std::ptrdiff_t>(e + 1);
        std::sort(rest, events.end());
        events.erase(std::unique(rest, events.end()), events.end());
      }
    }
    counters_.comparisons += counted;
    classComparisons_ += counted;
  });
}

// The replay for the diagnostics hook, which hears every pair in its order.
void TMatch::ReplayEveryPair() {
  std::size_t next = 0;  // the next kept pair
  std::vector<std::pair<std::uint32_t, const Kept*>> partners;
  for (std::uint32_t r = 0; r < memberCount_; ++r) {
    const Member& a = members_[r];
    const bool markedA = IsMarked(a.index);
    // The kept pairs with A first, wherever they were judged.
    KeptPartners(a.index, partners);
    for (std::uint32_t s = r + 1; s < a.end; ++s) {
      const Member& b = members_[s];
      const Kept* kept = nullptr;
      if (next < kept_.size() && kept_[next].first == r && kept_[next].second == s) {
        kept = &kept_[next++];
      }
      if (markedA && IsMarked(b.index)) {
        if (IsRepeat(a.node, b.node)) continue;
        // Judged at an earlier place of the pair, or not similar.
        for (std::size_t i = 0; kept == nullptr && i < partners.size(); ++i) {
          if (partners[i].first == b.index) kept = partners[i].second;
        }
      }
      if (kept == nullptr) {
        Decide(a.node, b.node, 0);
        continue;
      }
      if (kept->verdict == kFailed) {
        RaiseHere(failures_[static_cast<std::size_t>(kept->failure)]);
      }
      Decide(a.node, b.node, kept->verdict);
    }
  }
}

void TMatch::Decide(Node* a, Node* b, int verdict) {
  ++counters_.comparisons;
  ++classComparisons_;
  if (onCompare) onCompare(*a, *b, verdict);
  if (verdict == 0) return;
  ++counters_.hits;
  if (a == b) return;
  switch (verdict) {
    case 5:
      Union(a, b, 0);
      break;
    case 1:
      Union(a, b, 1);
      break;
    case 2:
      Find(a, 0)->flags |= kDominated;
      Union(a, b, 1);
      break;
    case 8:
      Find(b, 0)->flags |= kDominated;
      Union(a, b, 1);
      break;
    case 9: Replicate(b, a, 0); break;
    case 10: Replicate(b, a, 1); break;
    case 3: Replicate(a, b, 0); break;
    case 4: Replicate(a, b, 1); break;
    case 6:
      Replicate(a, b, 0);
      Replicate(b, a, 0);
      break;
    case 7:
      Replicate(a, b, 1);
      Replicate(b, a, 1);
      break;
    default:
      break;
  }
}

void TMatch::MatchAllPairs() {
  for (Node* a = newest_; a != nullptr; a = a->prev) {
    for (Node* b = a->prev; b != nullptr; b = b->prev) ComparePair(a, b);
  }
}

// Every pair of records that share a token, bucket by bucket, each pair once per token it
// shares, compared in turn.
void TMatch::ListPairs(HashEntry** table, std::int64_t buckets, std::vector<Node*>& list) {
  for (std::int64_t b = 0; b < buckets; ++b) {
    for (HashEntry* e = table[b]; e != nullptr; e = e->next) {
      list.clear();
      list.push_back(e->first);
      for (HashRecord* r = e->further; r != nullptr; r = r->next) list.push_back(r->node);
      for (std::size_t i = 0; i < list.size(); ++i) {
        for (std::size_t j = i + 1; j < list.size(); ++j) {
          ComparePair(list[i], list[j]);
        }
      }
    }
  }
}

void TMatch::MatchThroughTokenHash() {
  const std::int64_t n = count_;
  const std::int64_t components = std::max<std::int32_t>(set_->Fields().componentCount, 1);
  const std::int64_t buckets = std::min<std::int64_t>(n * components, 67108863) | 1;
  auto** table = static_cast<HashEntry**>(
      classLayer_->Alloc(CheckedMul<std::int64_t>(buckets, sizeof(HashEntry*))));
  std::memset(table, 0, static_cast<std::size_t>(buckets) * sizeof(HashEntry*));
  std::int64_t tokens = 0, entries = 0, used = 0, links = 0;
  Node* current = nullptr;
  std::uint32_t currentIndex = 0;
  bool added = false;
  // h % buckets without a division (h and buckets below 2^32): the fraction h / buckets in
  // 64 bits, times buckets, has the remainder in its upper half.
  const auto divisor = static_cast<std::uint64_t>(buckets);
  const std::uint64_t fraction = ~std::uint64_t{0} / divisor + 1;
  const auto bucketOf = [fraction, divisor](std::uint32_t h) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(fraction * h) * divisor) >>
                                      64);
  };
  // Pairs judged first go through lists laid out in a row (ListMembers).
  const bool layOut = parallelCompare;
  hashRecords_->Clear();
  // The tokens of a few records are gathered first, their buckets asked for as they come, and
  // then entered in their order: the buckets of a large class lie all over its memory, and the
  // bucket of the next token is fetched while the one before is entered.
  constexpr std::size_t kRecordsGathered = 16;
  std::vector<HashToken>& gathered = hashTokens_;
  gathered.clear();
  const auto enter = [&](const HashToken& t) {
    HashEntry* e = *t.slot;
    HashEntry* last = nullptr;
    for (; e != nullptr; last = e, e = e->next) {
      if (e->key == t.key) break;
    }
    if (e == nullptr) {
      e = static_cast<HashEntry*>(classLayer_->Alloc(sizeof(HashEntry)));
      *e = {t.key, t.node, nullptr, nullptr, t.index, 0, 0, 0};
      if (last == nullptr) {
        *t.slot = e;
        ++used;
      } else {
        last->next = e;
      }
      ++entries;
      return;
    }
    if (layOut) {
      HashRecord& r = hashRecords_->Add(*classLayer_);
      r.node = t.node;
      r.entry = e;
      r.index = t.index;
      ++e->count;
    } else {
      auto* r = static_cast<HashRecord*>(classLayer_->Alloc(sizeof(HashRecord)));
      r->node = t.node;
      r->next = e->further;
      r->index = t.index;
      e->further = r;
    }
    ++links;
  };
  const auto enterGathered = [&] {
    // The first entry of a bucket is fetched a few tokens ahead of its walk.
    constexpr std::size_t kAhead = 8;
    const auto fetch = [&](std::size_t i) {
      if (i < gathered.size() && *gathered[i].slot != nullptr)
        __builtin_prefetch(*gathered[i].slot);
    };
    for (std::size_t i = 0; i < kAhead; ++i) fetch(i);
    for (std::size_t i = 0; i < gathered.size(); ++i) {
      fetch(i + kAhead);
      enter(gathered[i]);
    }
    gathered.clear();
  };
  tokenizer_->Setup(*set_, [&](std::int32_t component, std::int32_t length, const std::uint8_t* t) {
    std::uint8_t k[8];
    std::memset(k, ' ', 7);
    std::memcpy(k, t, static_cast<std::size_t>(std::min(length, 7)));
    k[7] = static_cast<std::uint8_t>(component + 1);
    std::uint64_t key;
    std::memcpy(&key, k, 8);
    std::uint32_t x, y;
    std::memcpy(&x, k, 4);
    std::memcpy(&y, k + 4, 4);
    std::uint32_t h = x ^ y;
    h = (h & ~0xFF00u) | ((((h & 0xFFu) ^ ((h >> 8) & 0xFFu))) << 8);
    h >>= 4;
    HashEntry** slot = &table[bucketOf(h)];
    __builtin_prefetch(slot);
    ++tokens;
    added = true;
    gathered.push_back({key, slot, current, currentIndex});
  });
  std::size_t records = 0;
  for (Node* node = newest_; node != nullptr; node = node->prev) {
    current = node;
    added = false;
    tokenizer_->EnterRecord(*node->file, node->record);
    if (!added) ++counters_.tokenFree;
    ++currentIndex;
    if (++records % kRecordsGathered == 0) enterGathered();
  }
  enterGathered();
  if (layOut) {
    // (Every token takes a record in the class memory: far more than 4 GB of them do not fit.)
    if (tokens >= std::numeric_limits<std::uint32_t>::max()) Fatal("TMatch.TokenHash");
    const std::int64_t pairs = ListMembers(table, buckets, tokens);
    JudgeAllPairs(pairs);
    ReplayPairs(pairs);
  } else {
    std::vector<Node*> list;
    ListPairs(table, buckets, list);
  }
  samples_[3]->Add(buckets);
  samples_[4]->Add(tokens);
  samples_[5]->Add(used);
  samples_[6]->Add(entries - used);
  samples_[7]->Add(links);
  // Comparisons the hash saved, or cost beyond all against all.
  std::int64_t saved;
  if (n > 65536) {
    saved = kMaxCount;
  } else {
    saved = n * (n - 1) / 2 - (classComparisons_ + classRepeats_);
    if (saved > kMaxCount) saved = kMaxCount;
  }
  if (saved > 0 && counters_.saving + saved <= kMaxCount) counters_.saving += saved;
  if (saved < 0 && counters_.extraEffort - saved <= kMaxCount) counters_.extraEffort -= saved;
}

void TMatch::MatchClass() {
  ++counters_.classes;
  if (count_ == 1) {
    ++counters_.oneRecordClasses;
    return;
  }
  classComparisons_ = 0;
  classRepeats_ = 0;
  if (count_ < set_->Fields().hashHurdle) {
    ++counters_.pairClasses;
    MatchAllPairs();
  } else {
    ++counters_.hashClasses;
    MatchThroughTokenHash();
  }
  samples_[1]->Add(count_);
  samples_[2]->Add(classComparisons_);
  for (Node* node = newest_; node != nullptr; node = node->prev) {
    if (Find(node, 1) == node && node->ring[1] != node) OutputBlock(node);
  }
}

// ---- Blocks ---------------------------------------------------------------------------------

void TMatch::SendList(const std::uint8_t* line) {
  OutputGate(4).Call(listLength_, nullptr, const_cast<std::uint8_t*>(line));
}

void TMatch::ListLine(const Node& node, std::uint8_t roleSymbol, bool first) {
  const TParameterFields& f = set_->Fields();
  const auto& sym = f.symbols;
  listLine_[0] = roleSymbol;
  listLine_[1] = static_cast<std::uint8_t>(sym[static_cast<std::size_t>(node.file->type)]);
  listLine_[2] = static_cast<std::uint8_t>(sym[first ? 7 : 6]);
  listLine_[3] = static_cast<std::uint8_t>(
      sym[(node.flags & kReplica) ? 10 : (node.flags & kReplicated) ? 9 : 8]);
  const bool dark = node.flags & kDark;
  if (dark && f.hideDarkRecords) {
    // The dark-record text is Windows-1252 in the set; list lines are code page 437.
    std::string text = ToCp437(set_->TextNumber(4), CodePage::k1252);
    if (const std::size_t at = text.find("%%%"); at != std::string::npos) {
      text.replace(at, 3, Format("%03u", static_cast<unsigned>(node.file->number % 1000)));
    }
    lister_->FromText(text, listLine_);
  } else if (node.file->type == InputFileType::kKompaktsperr) {
    lister_->FromText(std::string_view(reinterpret_cast<const char*>(node.record) +
                                           node.file->infoPosition - 1,
                                       node.file->infoLength),
                      listLine_);
  } else {
    lister_->FromRecord(node.record, listLine_);
  }
  listLine_[listLength_ - 2] = 13;
  listLine_[listLength_ - 1] = 10;
  SendList(listLine_);
}

void TMatch::OutputBlock(Node* r0) {
  const TParameterFields& f = set_->Fields();
  if (f.suppressPureBlocks) {
    bool allMaster = true, allDark = true;
    Node* x = r0;
    do {
      allMaster = allMaster && x->file->type == InputFileType::kMaster;
      allDark = allDark && (x->flags & kDark);
      x = x->ring[1];
    } while (x != r0);
    if (allMaster || allDark) return;
  }
  const std::uint16_t p0 = PriorityOf(r0->priorityKey);
  const std::uint16_t d = (p0 & 1u) ? p0 : 65535;
  const bool bonusLogic = f.bonusLogic;
  const bool listed = connected_[4];

  // The would-be role of a record in the group-1 ring of `g`.
  auto wouldBeHead = [&](const Node* x, const Node* g, bool first) {
    const std::uint16_t p = PriorityOf(x->priorityKey);
    switch (x->file->type) {
      case InputFileType::kMaster:
        return p <= d;
      case InputFileType::kGrund:
        return first && p <= d && !(g->flags & kDominated);
      default:
        return false;
    }
  };
  // Walks the rings of the block as the output does, calling visit(x, g, first).
  auto walk = [&](auto&& visit) {
    Node* n = r0;
    bool firstRing = true;
    do {
      if (!(n->flags & kProcessed2)) {
        if (!firstRing && !bonusLogic) break;
        Node* g = Find(n, 0);
        Node* x = g;
        do {
          x->flags |= kProcessed2;
          visit(x, g, x == g);
          x = x->ring[0];
        } while (x != g);
        firstRing = false;
      }
      n = n->ring[1];
    } while (n != r0);
    // Clear the walk marks.
    Node* m = r0;
    do {
      m->flags &= static_cast<std::uint8_t>(~kProcessed2);
      m = m->ring[1];
    } while (m != r0);
  };

  // Head limit: the L smallest keys of the would-be Grund heads stay heads.
  bool limited = false;
  std::uint32_t limitKey = 0;
  std::int64_t limitTies = 0;
  bool noKeyCounts = false;
  if (f.headLimit > 0) {
    limited = true;
    std::int64_t l = f.headLimit;
    std::vector<std::uint32_t> kept;
    bool stop = false;
    walk([&](Node* x, Node* g, bool first) {
      if (stop || !wouldBeHead(x, g, first)) return;
      if (x->file->type == InputFileType::kMaster) {
        if (--l < 1) stop = true;
        return;
      }
      kept.push_back(x->priorityKey);
      std::sort(kept.begin(), kept.end());
      if (kept.size() > static_cast<std::size_t>(f.headLimit)) kept.pop_back();
    });
    const std::size_t counting = std::min<std::size_t>(static_cast<std::size_t>(std::max<std::int64_t>(l, 0)), kept.size());
    if (counting == 0) {
      noKeyCounts = true;
    } else {
      limitKey = kept[counting - 1];
      limitTies = std::count(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(counting), limitKey);
    }
  }

  if (listed) SendList(emptyLine_);
  rating_->StartBlock();
  statistics_->BeginBlock();
  Node* n = r0;
  bool firstRing = true;
  do {
    if (!(n->flags & kProcessed)) {
      if (!firstRing && !bonusLogic) break;
      firstRing = false;
      Node* g = Find(n, 0);
      // Does the ring hold records of several input files?
      bool severalFiles = false;
      for (Node* y = g->ring[0]; y != g && !severalFiles; y = y->ring[0]) {
        severalFiles = y->file->number != g->file->number;
      }
      Node* x = g;
      do {
        const bool first = x == g;
        bool head = wouldBeHead(x, g, first);
        if (head && limited && x->file->type == InputFileType::kGrund) {
          if (noKeyCounts) {
            head = false;
          } else if (x->priorityKey == limitKey) {
            head = limitTies > 0;
            if (head) --limitTies;
          } else {
            head = x->priorityKey < limitKey;
          }
        }
        const auto& sym = f.symbols;
        if (listed) ListLine(*x, static_cast<std::uint8_t>(sym[head ? 4 : 5]), first);
        const std::int32_t file = x->file->number;
        if (!head) {
          // A replica or a replicated original marks its original; the duplicate counts once
          // per original.
          Node* target = x->original;
          const bool wasDuplicate = target->flags & kDuplicate;
          x->flags |= kDuplicate;
          if (target != x || (x->flags & kReplicated)) {
            if (!wasDuplicate && (target->flags & kMultiHead)) {
              statistics_->WithdrawMultiHead(target->file->number);
            }
            target->flags |= kDuplicate;
          }
          const bool counted = !wasDuplicate;
          if (counted) ++counters_.duplicates;
          statistics_->AddDuplicate(file, counted);
        } else {
          bool multi = false;
          if (f.multiDuplicates && severalFiles) {
            multi = !(x->flags & kReplica) && !(x->flags & kDuplicate);
            x->flags |= kMultiHead;
          }
          if (rating_->FieldCount() > 0 && !(x->flags & kReplica)) {
            blockRecords_.clear();
            for (Node* y = x->ring[1]; y != x; y = y->ring[1]) {
              if (y->flags & (kDark | kReplica)) continue;
              blockRecords_.push_back({y->record, y->priorityKey});
            }
            std::fill(ratingChanges_.begin(), ratingChanges_.end(), 0);
            const bool changed = rating_->RateHead(x->record, x->priorityKey, blockRecords_,
                                                   ratingChanges_);
            for (std::size_t i = 0; i < ratingChanges_.size(); ++i) {
              if (ratingChanges_[i] > 0) statistics_->AddRatingChange(static_cast<std::int32_t>(i + 1));
            }
            if (changed && f.listRerated && listed) {
              listLine_[0] = static_cast<std::uint8_t>(sym[11]);
              listLine_[1] = listLine_[2] = listLine_[3] = ' ';
              lister_->FromRecord(x->record, listLine_);
              listLine_[listLength_ - 2] = 13;
              listLine_[listLength_ - 1] = 10;
              SendList(listLine_);
              statistics_->AddReratedHead();
              ++counters_.rerated;
            }
          }
          statistics_->AddHead(file, multi);
        }
        x->flags |= kProcessed;
        x = x->ring[0];
      } while (x != g);
    }
    n = n->ring[1];
  } while (n != r0);
  statistics_->EndBlock(Find(r0, 0)->file->number);
}

// ---- Output ---------------------------------------------------------------------------------

void TMatch::Route() {
  if (!connected_[1] && !connected_[2] && !connected_[3]) return;
  const bool multi = set_->Fields().multiDuplicates;
  static constexpr int kPlain[4] = {1, 1, 3, 3};
  static constexpr int kMulti[4] = {1, 2, 3, 3};
  for (Node* node = newest_; node != nullptr; node = node->prev) {
    const int role = node->flags & 15;
    if (role >= 4) continue;
    const int gate = multi ? kMulti[role] : kPlain[role];
    if (!connected_[gate]) continue;
    if (writeCrLf_) {
      node->record[outputLength_ - 2] = 13;
      node->record[outputLength_ - 1] = 10;
    }
    OutputGate(gate).Call(outputLength_, node->file, node->record);
  }
}

void TMatch::WriteProtocol() {
  const TMatchCounters& c = counters_;
  const auto line = [](const char* label, std::int64_t v) {
    Report(MessageKind::kInformation, Format("%s:  %10lld", label, static_cast<long long>(v)));
  };
  line("         Klassen", c.classes);
  line("  1-Satz-Klassen", c.oneRecordClasses);
  line("     n*n-Klassen", c.pairClasses);
  line("    Hash-Klassen", c.hashClasses);
  line(" - H-Einsparung ", c.saving);
  line(" - H-Mehraufwand", c.extraEffort);
  line(" - H-Nutzen     ", c.saving - c.extraEffort);
  line("       Dubletten", c.duplicates);
  line("    Einsetzungen", c.rerated);
  line("      Vergleiche", c.comparisons);
  line("         Treffer", c.hits);
  line("     Wiederholer", c.repeats);
  line("      repliziert", c.replicated);
  line("Tokenfreie Sätze", c.tokenFree);
  Report(MessageKind::kInformation, "****** TokenHash ******");
  static constexpr const char* kNames[8] = {
      "ungenutzter Speicher (in Byte)", "Datensätze", "Vergleiche", "Hashtabellengröße",
      "Token insgesamt", "Token-Klassen", "Extra-Einträge", "Verknüpfungen"};
  for (int i = 0; i < 8; ++i) {
    const TStatistics& s = *samples_[i];
    Report(MessageKind::kInformation, kNames[i]);
    Report(MessageKind::kInformation,
           Format("%20lld    minimal", static_cast<long long>(s.count ? s.minimum : 0)));
    Report(MessageKind::kInformation,
           Format("%20lld    maximal", static_cast<long long>(s.count ? s.maximum : 0)));
    Report(MessageKind::kInformation,
           Format("%23.2f im Mittel", static_cast<double>(s.Mean())));
    Report(MessageKind::kInformation,
           Format("%23.2f Standardabweichung", static_cast<double>(s.Deviation())));
  }
}

void TMatch::Close() {
  if (classOpen_) FinishClass();
  WriteProtocol();
  statistics_->Finish();
  if (connected_[5]) {
    for (std::string& line : statistics_->TextLines()) {
      OutputGate(5).Call(static_cast<std::int32_t>(line.size()), nullptr,
                         reinterpret_cast<std::uint8_t*>(line.data()));
    }
  }
  if (document_ != nullptr) {
    statistics_->BuildDocument(*document_);
    if (!protocolFile_.empty()) document_->Save(protocolFile_);
  }
}

}  // namespace vld
