/*
 * Tests key comparison, the sort plan, the run queue and the external sort: selection into a
 * temporary file, then a merge of its runs. The output is checked against std::stable_sort, or
 * against reference models of the runs each selection mode sends. The fixture shares queue_
 * between both phases. A test must create and prepare queue_ before calling Select. Select leaves
 * a fresh copy of the runs in queue_, which Merge then consumes. Each phase runs in its own layer
 * pushed on the 16 MB base arena.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/pipeline/pipeline_test_util.h"
#include "engine/pipeline/select.h"
#include "engine/runtime/heap.h"
#include "engine/runtime/layers.h"
#include "engine/runtime/process_manager.h"
#include "engine/runtime/producers.h"
#include "platform/test_support.h"

namespace vld {
namespace {

using testing::Collector;
using testing::FatalTextOf;
using testing::ReadFile;
using testing::VectorSource;

// Records are 32 bytes long, with a 12-byte key at 1-based position 5, so bytes 4 to 15.
constexpr int kRecord = 32;
constexpr int kKeyPosition = 5;
constexpr int kKeyLength = 12;

TFileLayout MakeLayout(std::uint16_t number) {
  TFileLayout l;
  l.number = number;
  l.classRecordLength = kRecord;
  // Agrees with the records built here, which set byte 0 to 1 and byte 1 to 0.
  l.fileNumberPosition = 1;
  l.classKeyPosition = kKeyPosition;
  l.classKeyLength = kKeyLength;
  return l;
}

// Records: file number 1 at byte 0, a key over a small alphabet (many equal keys), and the
// record's input position at the end so that stability is visible.
std::vector<std::string> RandomRecords(int count, unsigned seed, int alphabet = 4) {
  std::mt19937 rng(seed);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::string r(kRecord, ' ');
    r[0] = 1;
    r[1] = 0;
    for (int k = 0; k < kKeyLength; ++k) {
      // The first three key bytes come from a small alphabet, so many keys repeat. The other nine
      // bytes are 0x80 to 0x82, which only an unsigned comparison orders as memcmp does.
      r[kKeyPosition - 1 + k] = static_cast<char>(k < 3 ? 'A' + rng() % alphabet : 0x80 + rng() % 3);
    }
    const std::string n = std::to_string(i);
    // The input index sits after the key and does not change the order. It keeps equal-keyed
    // records apart, so a change in their order shows.
    r.replace(kRecord - n.size(), n.size(), n);
    out.push_back(r);
  }
  return out;
}

std::vector<std::string> StableSorted(std::vector<std::string> records) {
  // The reference order: memcmp over the key bytes, with equal keys kept in input order.
  std::stable_sort(records.begin(), records.end(), [](const std::string& a, const std::string& b) {
    return std::memcmp(a.data() + kKeyPosition - 1, b.data() + kKeyPosition - 1, kKeyLength) < 0;
  });
  return records;
}

TEST(KeyTest, KeysCompareAsUnsignedBytesOverTheShorterLength) {
  struct Case {
    std::string a, b;
    bool less;
  } cases[] = {
      {"ABC", "ABCD", false},         {"ABCD", "ABC", false},
      {"ABC", "ABD", true},           {"\x7f", "\x80", true},
      {"ABCDEFGH1", "ABCDEFGH2", true}, {"ABCDEFGH", "ABCDEFGI", true},
      {"", "A", false},               {"ABCDEFGHIJ", "ABCDEFGHI", false},
      {"ABCDEFGZ", "ABCDEFGHIJ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " < " + c.b);
    // The cast to uint8_t gives the unsigned comparison that orders 0x7f below 0x80.
    EXPECT_EQ(KeyLess(reinterpret_cast<const std::uint8_t*>(c.a.data()), c.a.size(),
                      reinterpret_cast<const std::uint8_t*>(c.b.data()), c.b.size()),
              c.less);
  }
}

TEST(SortPlanTest, PlanFollowsTheWorkingMemory) {
  const TSortPlan plan = ComputeSortPlan(1 << 20, 100000, 200);
  EXPECT_EQ(plan.memory, (1 << 20) - (1 << 20) / 20);
  EXPECT_EQ(plan.entrySize, 208 + TreeEntryOverhead());
  // 62259 is 996148 / 16, the first buffer estimate. The tree is sized beside two buffers of it.
  EXPECT_EQ(plan.capacity, (plan.memory - 2 * 62259) / plan.entrySize);
  EXPECT_EQ(plan.maxRuns, 100000 / plan.capacity + 10);
  EXPECT_GE(plan.ioBuffer, 4096);
  EXPECT_LE(plan.ioBuffer, 65536);
  // The plan's tree, queues and two port buffers fit the memory.
  EXPECT_LE(plan.capacity * plan.entrySize + 2 * plan.ioBuffer, plan.memory);
  // With only 5 records, capacity follows the record count, not the memory.
  EXPECT_EQ(ComputeSortPlan(1 << 20, 5, 200).capacity, 5);
}

TEST(SortPlanTest, TooLittleMemoryForTwoRecordsIsAGermanMessage) {
  // 10000 B keep 9500, and the buffer clamps up to 4096. That leaves 9500 - 8192 = 1308 bytes,
  // which cannot hold even one record of 8192 B.
  EXPECT_EQ(testing::ErrorTextOf<EUserError>([] { ComputeSortPlan(10000, 1000, 8192); }),
            "Der Arbeitsspeicher reicht nicht zum Sortieren: 10000 B genügen nicht für zwei "
            "Datensätze zu 8192 B. Bitte erhöhen Sie die untere Speichergrenze.");
  // The limit is inclusive: 1024 runs pass and 1025 raise.
  EXPECT_NE(testing::ErrorTextOf<EUserError>([] { CheckRunsMergeable(1025); }), "");
  EXPECT_EQ(testing::ErrorTextOf<EUserError>([] { CheckRunsMergeable(1024); }), "");
}

TEST(QueueTest, RunsAreCumulativeAndMisuseIsFatal) {
  auto* q = CreateIn<TQueue>(StandardHeap());
  // Room for two runs, ending at 10 and 25.
  q->Prepare(2);
  q->Push(10);
  q->Push(25);
  EXPECT_EQ(FatalTextOf([&] { q->Push(30); }), "queue overflow at sort");
  std::int64_t start, length;
  q->Pop(start, length);
  EXPECT_EQ(start, 0);
  EXPECT_EQ(length, 10);
  q->Pop(start, length);
  // The second run starts at the first one's end, 10, and spans 25 - 10 = 15 records.
  EXPECT_EQ(start, 10);
  EXPECT_EQ(length, 15);
  EXPECT_EQ(FatalTextOf([&] { q->Pop(start, length); }), "queue underflow at sort");
  Free(q);
}

// Selection into a file, then merge of its runs, as the task does.
class ExternalSortTest : public ::testing::Test {
 protected:
  // Every queue, layer and file object of a test lives in this 16 MB arena.
  ExternalSortTest() : base_(CreateWithArena<TMemoryLayer>(StandardHeap(), 16 << 20)) {
    layout_ = MakeLayout(1);
    descriptors_ = {&layout_};
  }
  ~ExternalSortTest() override {
    // The arena is freed without reporting errors, so a test that ended by an error still releases
    // it.
    ErrorUnwindScope quietly;
    Free(base_);
  }

  struct Result {
    std::vector<std::int64_t> runLengths;
    std::vector<std::string> records;
  };

  // Runs the selection with `capacity` leaves (by replacement selection when `replacement_`;
  // each record tagged with the descriptor its file number names when `tagByFileNumber_`, else
  // with the first); returns the run lengths.
  std::vector<std::int64_t> Select(const std::vector<std::string>& input, std::int64_t capacity,
                                   std::uint8_t mode = kModeSend) {
    // The phase layer holds the process objects and is freed once they have run.
    TMemoryLayer* phase = PushLayer(*base_);
    auto* manager = CreateIn<TProcessManager>(*phase);
    auto* source = CreateIn<VectorSource>(*phase);
    auto* select = CreateIn<TSelect>(*phase);
    auto* sink = CreateIn<TConsumer>(*phase);
    source->Setup(manager, input, descriptors_[0], mode);
    if (tagByFileNumber_) source->TagByFileNumber(descriptors_);
    select->Setup(manager, kRecord, queue_, capacity, KeyMode::kClassKey, maxKeyLength_);
    select->replacementSelection = replacement_;
    sink->Setup(manager, kRecord, "Temp1", dir_.File("temp1"), 4096);
    source->ConnectOutput(1, select->InputGate(1));
    select->ConnectOutput(1, sink->InputGate(1));
    // The source drives the pipeline: source, then select, then the sink writing temp1.
    manager->Run(*source, &PushLayer, *phase);
    Free(phase);
    // Read the run lengths and keep the runs for a merge.
    std::vector<std::int64_t> lengths;
    // Pop consumes the queue. Each run is pushed again into a fresh queue by its cumulative end,
    // start + length, so the copy describes the same runs for Merge.
    auto* copy = CreateIn<TQueue>(*base_);
    copy->Prepare(queue_->Runs());
    while (queue_->Runs() > 0) {
      std::int64_t start, length;
      queue_->Pop(start, length);
      lengths.push_back(length);
      copy->Push(start + length);
    }
    queue_ = copy;
    return lengths;
  }

  std::vector<std::string> Merge(std::int64_t runs) {
    TMemoryLayer* phase = PushLayer(*base_);
    auto* manager = CreateIn<TProcessManager>(*phase);
    auto* merge = CreateIn<TMerge>(*phase);
    auto* sink = CreateIn<Collector>(*phase);
    auto* out = CreateIn<TQueue>(*phase);
    // A merge of all runs in one pass yields one run.
    out->Prepare(1);
    merge->Setup(manager, kRecord, out, queue_, runs, KeyMode::kClassKey, kKeyLength, "Temp1",
                 dir_.File("temp1"), 1, descriptors_, 4096);
    sink->Setup(manager, kRecord);
    merge->ConnectOutput(1, sink->InputGate(1));
    manager->Run(*merge, &PushLayer, *phase);
    std::vector<std::string> records = sink->records;
    EXPECT_EQ(out->Runs(), 1);
    Free(phase);
    return records;
  }

  Result Sort(const std::vector<std::string>& input, std::int64_t capacity) {
    // A fresh queue of full size, so Sort can follow other sorts in the same fixture.
    queue_ = CreateIn<TQueue>(*base_);
    queue_->Prepare(kMaxQueueRuns);
    Result r;
    r.runLengths = Select(input, capacity);
    r.records = Merge(static_cast<std::int64_t>(r.runLengths.size()));
    return r;
  }

  testing::TempDir dir_;
  TMemoryLayer* base_;
  TFileLayout layout_;
  std::vector<const TFileLayout*> descriptors_;
  TQueue* queue_ = nullptr;
  bool replacement_ = false;
  std::int32_t maxKeyLength_ = kKeyLength;
  bool tagByFileNumber_ = false;
};

TEST_F(ExternalSortTest, OutputEqualsStableSortAcrossMemoryBudgets) {
  for (const bool replacement : {false, true}) {
    replacement_ = replacement;
    for (unsigned seed : {1u, 2u, 3u}) {
      const std::vector<std::string> input = RandomRecords(3000, seed);
      for (std::int64_t capacity : {std::int64_t{3000}, std::int64_t{400}, std::int64_t{4}}) {
        SCOPED_TRACE(::testing::Message() << "seed " << seed << " capacity " << capacity
                                          << (replacement ? ", replacement selection" : ""));
        const Result r = Sort(input, capacity);
        const std::size_t runs = r.runLengths.size();
        // 3000 records with a 3000-entry tree make one run. A 400-entry tree makes several. A
        // 4-entry tree makes more than 300, even by replacement selection.
        EXPECT_TRUE(capacity == 3000 ? runs == 1 : capacity == 400 ? runs > 1 : runs > 300) << runs;
        EXPECT_LE(r.runLengths.size(), static_cast<std::size_t>(kMaxMergeRuns));
        EXPECT_EQ(r.records, StableSorted(input));
      }
    }
  }
}

TEST(SortPlanTest, ReplacementSelectionOnlyWhereRunsOfTheWholeTreeAreTooMany) {
  TSortPlan plan;
  plan.capacity = 1000;
  for (const auto& [records, longer] :
       std::vector<std::pair<std::int64_t, bool>>{{0, false},
                                                  {2, false},
                                                  {1000 * kMaxMergeRuns, false},
                                                  {1000 * kMaxMergeRuns + 1, true}}) {
    plan.recordCount = records;
    EXPECT_EQ(NeedsLongerRuns(plan), longer) << records;
  }
}

TEST_F(ExternalSortTest, SortedInputGivesOneRunAndDescendingGivesRunsOfCapacity) {
  // Already sorted, with 26 letters in the alphabet.
  const std::vector<std::string> input = StableSorted(RandomRecords(500, 9, 26));
  queue_ = CreateIn<TQueue>(*base_);
  queue_->Prepare(100);
  // Runs of the whole tree cut 500 records into ten pieces of 50.
  EXPECT_EQ(Select(input, 50), std::vector<std::int64_t>(10, 50));
  replacement_ = true;
  queue_ = CreateIn<TQueue>(*base_);
  queue_->Prepare(100);
  // In sorted input no record is below the last one sent, so replacement selection makes a single
  // run.
  EXPECT_EQ(Select(input, 50), (std::vector<std::int64_t>{500}));
  // Distinct descending keys: every new record is late.
  std::vector<std::string> descending;
  for (int i = 0; i < 120; ++i) {
    std::string r(kRecord, ' ');
    r[0] = 1;
    r[1] = 0;
    const std::string key = std::to_string(9000 - i);
    r.replace(kKeyPosition - 1, key.size(), key);
    descending.push_back(r);
  }
  for (const bool replacement : {false, true}) {
    replacement_ = replacement;
    queue_ = CreateIn<TQueue>(*base_);
    queue_->Prepare(100);
    // With each record below the last one sent, both modes cut runs at the capacity: 50, 50 and
    // the last 20.
    EXPECT_EQ(Select(descending, 50), (std::vector<std::int64_t>{50, 50, 20}));
  }
}

TEST_F(ExternalSortTest, KeysOfTwoLengthsAreComparedOverTheShorter) {
  // File 1's keys are three bytes long, file 2's five, and no two of file 2's begin alike: over
  // the shorter length the keys are ordered by their first three bytes alone, and a three-byte
  // key equal to the beginning of a five-byte one sorts by arrival, not before it.
  TFileLayout shortKeys = MakeLayout(1), longKeys = MakeLayout(2);
  shortKeys.classKeyLength = 3;
  longKeys.classKeyLength = 5;
  descriptors_ = {&shortKeys, &longKeys};
  maxKeyLength_ = 5;
  tagByFileNumber_ = true;
  std::mt19937 rng(17);
  std::vector<std::string> input;
  for (int i = 0; i < 600; ++i) {
    const bool isLong = i % 2 == 1;
    std::string r(kRecord, ' ');
    r[0] = static_cast<char>(isLong ? 2 : 1);
    r[1] = 0;
    // Long keys take prefixes i/2, each used once. Short keys take random prefixes from the same
    // range, 0 to 299.
    const int prefix = isLong ? i / 2 : static_cast<int>(rng() % 300);
    r[kKeyPosition - 1] = static_cast<char>('A' + prefix / 26 % 26);
    r[kKeyPosition] = static_cast<char>('A' + prefix % 26);
    // The third byte is the same everywhere, so three-byte keys tie exactly when their prefixes
    // do.
    r[kKeyPosition + 1] = 'Q';
    // The fourth byte is a random letter for long keys and 'Z' for short ones. A comparison over
    // five bytes would therefore put most short keys after long ones with the same prefix.
    r[kKeyPosition + 2] = static_cast<char>(isLong ? 'A' + rng() % 26 : 'Z');
    r[kKeyPosition + 3] = static_cast<char>('A' + rng() % 26);
    const std::string n = std::to_string(i);
    r.replace(kRecord - n.size(), n.size(), n);
    input.push_back(r);
  }
  // Shuffling makes arrival order differ from input index order.
  std::shuffle(input.begin(), input.end(), rng);
  std::vector<std::string> expected = input;
  std::stable_sort(expected.begin(), expected.end(),
                   [](const std::string& a, const std::string& b) {
                     // The expected order compares three bytes only, then keeps arrival order.
                     return a.compare(kKeyPosition - 1, 3, b, kKeyPosition - 1, 3) < 0;
                   });
  for (const auto& [capacity, replacement] :
       std::vector<std::pair<std::int64_t, bool>>{{7, false}, {64, false}, {7, true}, {64, true}}) {
    SCOPED_TRACE(::testing::Message()
                 << "capacity " << capacity << (replacement ? ", replacement selection" : ""));
    queue_ = CreateIn<TQueue>(*base_);
    queue_->Prepare(kMaxQueueRuns);
    replacement_ = replacement;
    const auto runs = static_cast<std::int64_t>(Select(input, capacity).size());
    // Both capacities give 600 records more than one run, so the merge is exercised.
    ASSERT_GT(runs, 1);
    EXPECT_EQ(Merge(runs), expected);
  }
}

// What a plain replacement selection sends, record by record: a full tree sends its smallest
// (run, key, arrival) before taking the next record, a record below the last one sent waits for
// the next run, and the end of the input sends what is left in that order.
std::pair<std::vector<std::string>, std::vector<std::int64_t>> PlainReplacementSelection(
    const std::vector<std::string>& input, std::size_t capacity) {
  struct Held {
    int run;
    std::string key;
    std::size_t arrival;
  };
  const auto key = [](const std::string& r) { return r.substr(kKeyPosition - 1, kKeyLength); };
  const auto before = [](const Held& a, const Held& b) {
    // Held records order by run number, then by key, then by arrival.
    return std::tie(a.run, a.key, a.arrival) < std::tie(b.run, b.key, b.arrival);
  };
  std::set<Held, decltype(before)> held(before);
  std::vector<std::string> sent;
  // Run numbers start at 1, and runs.size() is the number of the current run.
  std::vector<std::int64_t> runs{0};
  std::string last;
  const auto send = [&] {
    const auto smallest = held.begin();
    // The smallest record belongs to the next run only once the current run has nothing left.
    if (smallest->run > static_cast<int>(runs.size())) runs.push_back(0);
    ++runs.back();
    last = smallest->key;
    sent.push_back(input[smallest->arrival]);
    held.erase(smallest);
  };
  for (std::size_t i = 0; i < input.size(); ++i) {
    // A full tree sends before it takes the new record, so capacity counts only the records held.
    if (held.size() == capacity) send();
    // Only a key strictly below the last one sent is late. An equal key stays in the current run,
    // and nothing is late before the first send.
    const int run = static_cast<int>(runs.size()) + (!sent.empty() && key(input[i]) < last);
    held.insert({run, key(input[i]), i});
  }
  while (!held.empty()) send();
  return {sent, runs};
}

// Runs of the whole tree: the input cut into pieces of `capacity` records, each sorted stably.
std::pair<std::vector<std::string>, std::vector<std::int64_t>> PiecesSorted(
    const std::vector<std::string>& input, std::size_t capacity) {
  std::vector<std::string> sent;
  std::vector<std::int64_t> runs;
  // The runs.empty() condition makes empty input yield one run of 0 records, like the selection.
  for (std::size_t from = 0; from < input.size() || runs.empty(); from += capacity) {
    const std::size_t to = std::min(input.size(), from + capacity);
    const std::vector<std::string> piece =
        StableSorted(std::vector<std::string>(input.begin() + static_cast<std::ptrdiff_t>(from),
                                              input.begin() + static_cast<std::ptrdiff_t>(to)));
    sent.insert(sent.end(), piece.begin(), piece.end());
    runs.push_back(static_cast<std::int64_t>(piece.size()));
  }
  return {sent, runs};
}

TEST_F(ExternalSortTest, SelectionSendsWhatASimpleSelectionSends) {
  // Around the capacity: a tree that never fills, one just full, one that overflows by a record;
  // and larger trees, holding one run or two at the end, and enough at the end to be sorted on
  // both cores.
  std::vector<std::pair<int, std::int64_t>> cases{
      {9000, 10000}, {9000, 4096}, {4096, 4096}, {20000, 30000}, {40000, 20000}};
  for (const int count : {0, 1, 60, 299, 300, 301, 600, 700}) {
    // Counts around 300 meet capacities of 1, 2, 7, 300 and 1000, so trees that never fill, fill
    // exactly and overflow by one are all covered.
    for (const std::int64_t capacity : {1, 2, 7, 300, 1000}) cases.emplace_back(count, capacity);
  }
  for (const bool replacement : {false, true}) {
    replacement_ = replacement;
    for (const auto& [count, capacity] : cases) {
      // Each case is checked with records both sent to the selection and called by it.
      for (const std::uint8_t mode : {kModeSend, kModeCall}) {
        SCOPED_TRACE(::testing::Message()
                     << count << " records, capacity " << capacity
                     << (mode == kModeSend ? ", sent" : ", called")
                     << (replacement ? ", replacement selection" : ", runs of the whole tree"));
        const std::vector<std::string> input = RandomRecords(count, static_cast<unsigned>(count));
        queue_ = CreateIn<TQueue>(*base_);
        queue_->Prepare(kMaxQueueRuns);
        const std::vector<std::int64_t> runs = Select(input, capacity, mode);
        const std::string file = ReadFile(dir_.File("temp1"));
        std::vector<std::string> sent;
        // temp1 holds exactly the records sent, 32 bytes each, in send order.
        for (std::size_t at = 0; at < file.size(); at += kRecord) {
          sent.push_back(file.substr(at, kRecord));
        }
        const auto expected =
            replacement ? PlainReplacementSelection(input, static_cast<std::size_t>(capacity))
                        : PiecesSorted(input, static_cast<std::size_t>(capacity));
        EXPECT_EQ(sent, expected.first);
        EXPECT_EQ(runs, expected.second);
      }
    }
  }
}

TEST_F(ExternalSortTest, FewRecordsAndEmptyInputGiveOneRunWithoutFillers) {
  const std::vector<std::string> three = RandomRecords(3, 4);
  const Result r = Sort(three, 100);
  EXPECT_EQ(r.runLengths, (std::vector<std::int64_t>{3}));
  EXPECT_EQ(r.records, StableSorted(three));
  const Result empty = Sort({}, 100);
  // Empty input still reports one run, of 0 records.
  EXPECT_EQ(empty.runLengths, (std::vector<std::int64_t>{0}));
  EXPECT_TRUE(empty.records.empty());
}

TEST_F(ExternalSortTest, RecordEqualToTheLastSentStaysInTheCurrentRun) {
  std::vector<std::string> input;
  for (const char* key : {"B", "B", "A", "B"}) {
    std::string r(kRecord, ' ');
    r[0] = 1;
    r[1] = 0;
    r[kKeyPosition - 1] = key[0];
    input.push_back(r);
  }
  queue_ = CreateIn<TQueue>(*base_);
  queue_->Prepare(10);
  replacement_ = true;
  // Capacity 1: B is sent when B arrives (equal, not late), A is late, B arrives after A...
  EXPECT_EQ(Select(input, 1), (std::vector<std::int64_t>{2, 2}));
}

TEST_F(ExternalSortTest, CallingUpstreamCannotOverwriteWhatTheTreeHolds) {
  const std::vector<std::string> input = RandomRecords(200, 5);
  queue_ = CreateIn<TQueue>(*base_);
  queue_->Prepare(kMaxQueueRuns);
  // With the selection calling upstream for records, merged output must still match the stable
  // sort.
  const auto runs = Select(input, 50, kModeCall);
  EXPECT_EQ(Merge(static_cast<std::int64_t>(runs.size())), StableSorted(input));
}

TEST_F(ExternalSortTest, MergeOfASingleRunCopiesItUnchanged) {
  const std::vector<std::string> input = StableSorted(RandomRecords(300, 6));
  // A 1000-entry tree holds all 300 records, so there is one run, and merging it leaves the sorted
  // input as it is.
  const Result r = Sort(input, 1000);
  EXPECT_EQ(r.records, input);
}

TEST_F(ExternalSortTest, MergedRecordWithAForeignFileNumberIsATrap) {
  std::vector<std::string> input = RandomRecords(10, 7);
  // File number 9 names no descriptor. Selection passes the record, but the merge stops.
  input[4][0] = 9;  // no input file 9
  queue_ = CreateIn<TQueue>(*base_);
  queue_->Prepare(10);
  const auto runs = Select(input, 100);
  EXPECT_EQ(FatalTextOf([&] { Merge(static_cast<std::int64_t>(runs.size())); }),
            "Trap: TMerge.Signal");
}

TEST_F(ExternalSortTest, EndsCleanlyWhicheverWriteOrReadFails) {
  const std::vector<std::string> input = RandomRecords(2000, 8);
  for (bool reads : {false, true}) {
    // n picks the nth read or write to fail. The loop stops once a whole sort runs without
    // reaching it.
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message() << (reads ? "read " : "write ") << n);
      FileFaultInjection() = {};
      (reads ? FileFaultInjection().failReadAt : FileFaultInjection().failWriteAt) = n;
      std::string error;
      Result r;
      // Each attempt allocates in its own layer, standing in for base_, so freeing the layer drops
      // whatever the failed sort left behind.
      TMemoryLayer* attempt = PushLayer(*base_);
      TMemoryLayer* saved = base_;
      base_ = attempt;
      try {
        r = Sort(input, 100);
      } catch (const EInOutError& e) {
        error = e.what();
      }
      const bool injected = FileFaultInjection().injected;
      // Faults are reset before cleanup, so freeing the layer cannot hit an injected fault.
      FileFaultInjection() = {};
      base_ = saved;
      {
        ErrorUnwindScope quietly;
        Free(attempt);
      }
      if (!injected) {
        EXPECT_EQ(error, "");
        EXPECT_EQ(r.records, StableSorted(input));
        // A sort that meets no fault must be correct. It must also have made more than ten reads
        // or writes, so the loop really tried failing many of them.
        EXPECT_GT(n, 10) << "the sort reads and writes in many blocks";
        break;
      }
      EXPECT_NE(error, "");
    }
  }
}

}  // namespace
}  // namespace vld
