/*
 * Runs whole match tasks end to end on generated fixed-length customer records and checks their
 * output files, messages and leftover files. BuildSet fills a parameter set by hand, RunTask hands
 * it to a TMatchTask through the load callback and runs it on a TTaskThread, and RecordingFrontEnd
 * keeps every message as "kind:text" so tests can look for exact lines. The fixture's flag fields
 * are read by BuildSet and RunTask at each run, so a test changes them between runs to compare two
 * configurations on one input. Tests that shrink MemorySettings() put the saved settings back, as
 * they persist from run to run.
 */
#include "engine/task/match_task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/pipeline/sort_plan.h"
#include "engine/pipeline/task_thread.h"
#include "engine/runtime/heap.h"
#include "engine/runtime/memory_control.h"
#include "matching/key_building.h"
#include "matching/match_derive.h"
#include "platform/codepage.h"
#include "platform/test_support.h"

namespace vld {
namespace {

// Records of 60 bytes and CR LF: first name 1..15, last name 16..35, street 36..55, PLZ 56..60.
constexpr int kLength = 62;

// Pads or cuts each field to its width with spaces and appends CR LF, so every record is exactly
// kLength bytes: Record("Hans", "Meier", "Weg 1", "10115") is "Hans" plus 11 spaces, "Meier" plus
// 15, "Weg 1" plus 15, then "10115" and "\r\n".
std::string Record(const std::string& first, const std::string& last, const std::string& street,
                   const std::string& plz) {
  auto field = [](std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  };
  return field(first, 15) + field(last, 20) + field(street, 20) + field(plz, 5) + "\r\n";
}

// Range check handed to the derive steps that accepts every value, so only the derivations
// themselves can fail BuildSet's expectations.
bool AnyRange(std::string_view, std::int64_t, std::int64_t, std::int64_t) { return true; }

// Front end that records messages under a mutex, keeps counters in maps keyed by handle, and
// answers every question with true.
class RecordingFrontEnd : public TTaskFrontEnd {
 public:
  int Message(MessageKind kind, std::string_view text) override {
    std::lock_guard lock(mutex);
    // The kind is stored as its integer, so tests match whole lines such as "3:\rFertig." with the
    // kind prefix included.
    lines.push_back(std::to_string(static_cast<int>(kind)) + ":" + std::string(text));
    return 1;
  }
  // Opening a counter hands out the next handle, starting at 1, and stores its name and start
  // value; set and add change the value by handle, and closing copies the value into finals under
  // the counter's name.
  std::int64_t Counter(const CounterCall& call) override {
    if (call.op == CounterOp::kOpen) {
      names[next] = std::string(call.name);
      values[next] = call.value;
      return next++;
    }
    if (call.op == CounterOp::kSet) values[call.handle] = call.value;
    if (call.op == CounterOp::kAdd) values[call.handle] += call.value;
    if (call.op == CounterOp::kClose) finals[names[call.handle]] = values[call.handle];
    return 0;
  }
  bool Question(std::int64_t, std::int64_t) override { return true; }
  // Compares whole recorded lines exactly, under the same mutex Message takes.
  bool Said(const std::string& line) {
    std::lock_guard lock(mutex);
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::map<std::int64_t, std::string> names;
  std::map<std::int64_t, std::int64_t> values;
  std::map<std::string, std::int64_t> finals;
  // Next counter handle; counting starts at 1, so 0 is never handed out.
  std::int64_t next = 1;
};

// A checked set built by hand, as the parameter check leaves it.
class MatchTaskTest : public ::testing::Test {
 protected:
  // Skips the test when VELDRONA_BIN is unset or its Tables directory lacks PHONETIC.MAP, because
  // RunTask loads the normalizer tables from that directory.
  void SetUp() override {
    const char* bin = std::getenv("VELDRONA_BIN");
    tables_ = bin ? std::string(bin) + "/Tables" : "";
    if (tables_.empty() || !std::ifstream(tables_ + "/PHONETIC.MAP")) {
      GTEST_SKIP() << "the built tables are needed";
    }
  }

  std::string Out(const std::string& name) const { return dir_.File(name); }

  // Writes the input file and returns its record count.
  std::int64_t WriteInput(const std::vector<std::string>& records) {
    std::string all;
    for (const std::string& r : records) all += r;
    testing::WriteFile(dir_.File("kunden.txt"), all);
    // The count is of records, not bytes; each test passes it on to RunTask as the task's record
    // count.
    return static_cast<std::int64_t>(records.size());
  }

  // Builds the set the task runs on into a fresh checking set.
  TParameterCheck* BuildSet(std::int64_t records) {
    auto* set = CreateIn<TParameterCheck>(StandardHeap());
    TParameterFields& f = set->Fields();
    f.recordLength = kLength;
    f.crlf = true;
    f.threshold = 100;
    f.tokenHurdle = 1;  // every token is hashed: the hash misses no pair
    f.hashHurdle = hashHurdle_;
    f.sortOutput = sortOutput_;
    f.mergeOptimisation = true;
    f.repeaterOptimisation = true;
    f.compareOptimisation = true;
    f.multiDuplicates = false;
    f.makeCompactFile = makeCompact_;
    f.darkInfoLength = 0;
    const std::string symbols = "GMSK+- = %:*+";
    std::copy(symbols.begin(), symbols.end(), f.symbols.begin());
    // Each field entry is a 1-based position and a length as the layout comment above kLength
    // gives them: {56, 5} is the PLZ, {16, 20} the last name, {1, 15} the first name.
    f.vectors[2] = set->AddVector<TFieldEntry>(std::vector<TFieldEntry>{{56, 5}});
    f.vectors[3] = set->AddVector<TFieldEntry>(std::vector<TFieldEntry>{{16, 20}, {1, 15}});
    f.vectors[7] = set->AddVector<TFieldEntry>(std::vector<TFieldEntry>{{1, 15}, {16, 20}});
    // The first name's component copies the last name's settings and differs only in base (10
    // against 40), relative (20 against 30) and prefix.
    TComponentEntry last;
    last.kind = ComponentKind::kNormal;
    last.wordHurdle = 2;
    last.base = 40;
    last.relative = 30;
    last.tokenHurdle = 0;
    TComponentEntry first = last;
    first.base = 10;
    first.relative = 20;
    first.prefix = true;
    // Two slots, each pairing one field with one component: slot 0 the last name, slot 1 the first
    // name.
    std::vector<TSlotEntry> slots(2);
    slots[0].fields = set->AddVector<TFieldEntry>(std::vector<TFieldEntry>{{16, 20}});
    slots[0].components = set->AddVector<TComponentEntry>(std::vector<TComponentEntry>{last});
    slots[1].fields = set->AddVector<TFieldEntry>(std::vector<TFieldEntry>{{1, 15}});
    slots[1].components = set->AddVector<TComponentEntry>(std::vector<TComponentEntry>{first});
    f.vectors[4] = set->AddVector<TSlotEntry>(slots);
    // The derive calls fill the lengths and key positions in f that the input entry copies below,
    // so they must run before it.
    DeriveRecordLengths(f);
    EXPECT_TRUE(DeriveOutputSortRecord(*set, AnyRange));
    EXPECT_TRUE(BuildComponentList(*set));
    EXPECT_TRUE(DeriveMatchRecord(*set, AnyRange));
    EXPECT_TRUE(DeriveListAndInfoLengths(*set, AnyRange));
    DeriveComponents(*set);
    TInputFileEntry input;
    input.number = 1;
    input.type = InputFileType::kGrund;
    input.priority = 2;
    input.recordCount = records;
    input.blueRecordLength = f.classRecordLength;
    input.outputRecordLength = f.outputRecordLength;
    input.classRecordLength = f.classRecordLength;
    input.fileNumberPosition = f.fileNumberPosition;
    input.classKeyPosition = f.classKeyPosition;
    input.classKeyLength = f.classKeyLength;
    input.matchKeyPosition = f.matchKeyPosition;
    input.matchKeyLength = f.matchKeyLength;
    input.componentOffsetsPosition = f.componentOffsetsPosition;
    input.flagPosition = f.flagPosition;
    input.outSortRecordLength = f.outSortRecordLength;
    input.outFileNumberPosition = f.outFileNumberPosition;
    input.outSortKeyPosition = f.outSortKeyPosition;
    input.outSortKeyLength = f.outSortKeyLength;
    input.file.name = set->AddText(dir_.File("kunden.txt"));
    input.file.code = 5001;
    input.file.state = 0;
    std::vector<TInputFileEntry> inputs{input};
    // With compactInput_ set, a second input entry describes the compact dark file: its positions
    // are the compact layout's 0-based offsets plus one, and its record count comes from the file
    // size.
    if (!compactInput_.empty()) {
      // A compact dark file: its records are compact records of this set's layout.
      const TCompactLayout c = TCompactLayout::Of(*set);
      TInputFileEntry k = input;
      k.number = 2;
      k.type = InputFileType::kKompaktsperr;
      k.priority = 1;
      k.blueRecordLength = static_cast<std::uint16_t>(c.length);
      k.classKeyPosition = static_cast<std::uint16_t>(c.classKeyOffset + 1);
      k.componentOffsetsPosition = static_cast<std::uint16_t>(c.offsetsOffset + 1);
      k.matchKeyPosition = static_cast<std::uint16_t>(c.matchKeyOffset + 1);
      k.infoPosition = static_cast<std::uint16_t>(c.infoOffset + 1);
      k.infoLength = 0;
      const std::string image = testing::ReadFile(compactInput_);
      // Bytes 40 and 41 are the low half of the little-endian header size that CompactHeaderSlots
      // reads as a 32-bit value at offset 40.
      const std::int64_t headerBytes = static_cast<std::uint8_t>(image[40]) |
                                       (static_cast<std::uint8_t>(image[41]) << 8);
      // What follows the header is whole compact records: with a header of h bytes and three
      // records the image is h + 3 * c.length long and the count is 3.
      k.recordCount = (static_cast<std::int64_t>(image.size()) - headerBytes) / c.length;
      k.file.name = set->AddText(compactInput_);
      k.file.code = 5002;
      inputs.push_back(k);
    }
    f.vectors[1] = set->AddVector<TInputFileEntry>(inputs);
    f.totalRecords = records;
    f.fileTypeCounts = {1, 0, 0, 0};
    // File codes as the engine's phases use them: 6 singles, 7 multis, 8 duplicates, 9 the list,
    // 10 the statistics, 13 the compact file and 15 to 18 the temporary files, all placed in the
    // test's temporary directory.
    const std::map<int, const char*> names = {{6, "k.out"},  {7, "k.mlt"},  {8, "k.dup"},
                                              {9, "k.lst"},  {10, "k.dat"}, {11, "k.mpr"},
                                              {13, "k.cmp"}, {15, "k1.tmp"}, {16, "k2.tmp"},
                                              {17, "k3.tmp"}, {18, "k4.tmp"}};
    for (const auto& [code, name] : names) set->SetFile(code, dir_.File(name));
    return set;
  }

  // Runs one task on `records`; returns its outcome.
  TaskResult RunTask(std::int64_t records, RecordingFrontEnd& front) {
    // The document lives on this frame and outlives the task, which is declared after it and
    // destroyed first.
    TMatchDocument document;
    TMatchTaskOptions options;
    options.runTitle = "\"Test\"";
    options.stepwise = stepwise_;
    options.document = &document;
    // The task calls load with its own memory space; the set is built in the standard heap, copied
    // into that space and the original freed, so the task holds only the copy.
    options.load = [&](TMemorySpace& target, bool, const ParameterMessageSink&,
                       const JournalSink&) {
      TParameterCheck* set = BuildSet(records);
      TLoadedParameters loaded;
      loaded.set = TParameter::Copy(target, set);
      Free(set);
      loaded.tables = CreateIn<TMatchTables>(target);
      loaded.tables->phonetic = LoadNormalizer(tables_ + "/PHONETIC.MAP", "PHONETIC.MAP");
      loaded.tables->simple = LoadNormalizer(tables_ + "/SIMPLE.MAP", "SIMPLE.MAP");
      loaded.tables->darkLists->BuildIdentifierMap();
      return loaded;
    };
    TMatchTask task(std::move(options));
    // Wait blocks until the task has finished and yields its TaskResult; task and document stay in
    // scope until then.
    TTaskThread thread(front, [&] { return task.Run(); }, [&] { task.Release(); });
    thread.Start();
    return thread.Wait();
  }

  // Counts whole records by size: a file of 124 bytes read with kLength gives 2.
  static std::int64_t Lines(const std::string& file, std::size_t length) {
    return static_cast<std::int64_t>(testing::ReadFile(file).size() / length);
  }

  // Makes one record per person from names, street and PLZ chosen by the seeded generator, and for
  // about one person in three a second record whose first name is cut to its initial and a dot;
  // the shuffle separates the pairs. A fixed seed gives the same records on every run, so two runs
  // of one test see the same input.
  std::vector<std::string> Sample(int persons, unsigned seed) {
    std::mt19937 rng(seed);
    const char* firsts[] = {"Hans", "Anna", "Peter", "Maria", "Karl", "Eva", "Otto", "Ute"};
    const char* lasts[] = {"Meier", "Schulz", "Bauer", "Koch", "Wagner", "Becker", "Hoffmann",
                           "Schmidt", "Fischer", "Weber"};
    const char* plzs[] = {"10115", "20095", "80331", "50667"};
    std::vector<std::string> records;
    for (int i = 0; i < persons; ++i) {
      const std::string first = firsts[rng() % 8], last = lasts[rng() % 10];
      const std::string plz = plzs[rng() % 4];
      const std::string street = "Weg " + std::to_string(rng() % 50);
      records.push_back(Record(first, last, street, plz));
      if (rng() % 3 == 0) records.push_back(Record(first.substr(0, 1) + ".", last, street, plz));
    }
    std::shuffle(records.begin(), records.end(), rng);
    return records;
  }

  testing::TempDir dir_;
  std::string tables_;
  // Default hash hurdle; the token-hash test lowers it to 2 and expects the same groups as with
  // this value.
  std::uint32_t hashHurdle_ = 1000000;
  bool sortOutput_ = false;
  bool stepwise_ = false;
  bool makeCompact_ = false;
  std::string compactInput_;
};

TEST_F(MatchTaskTest, WholeTaskAccountsForEveryRecordAndEndsWithFertig) {
  const std::int64_t n = WriteInput(Sample(300, 1));
  RecordingFrontEnd front;
  ASSERT_EQ(RunTask(n, front), TaskResult::kDone);
  // The closing message, with its kind prefix and carriage return.
  EXPECT_TRUE(front.Said("3:\rFertig."));
  const std::int64_t singles = Lines(Out("k.out"), kLength);
  const std::int64_t multis = Lines(Out("k.mlt"), kLength);
  const std::int64_t duplicates = Lines(Out("k.dup"), kLength);
  // Each input record lands in exactly one of singles, multis and duplicates, so their record
  // counts add up to n.
  EXPECT_EQ(singles + multis + duplicates, n);
  EXPECT_GT(duplicates, 0);
  EXPECT_GT(testing::ReadFile(Out("k.lst")).size(), 0u);
  EXPECT_GT(testing::ReadFile(Out("k.dat")).size(), 0u);
  // Neither temporary files nor a pending output name remain after a finished run.
  EXPECT_FALSE(std::ifstream(Out("k1.tmp"))) << "temporary files are deleted";
  EXPECT_FALSE(std::ifstream(Out("k2.tmp")));
  EXPECT_FALSE(std::ifstream(Out("k.out.unfertig")));
  // Every output record is an input record (the line end is at its end again).
  const std::string input = testing::ReadFile(dir_.File("kunden.txt"));
  const std::string out = testing::ReadFile(Out("k.out"));
  for (std::size_t at = 0; at < out.size(); at += kLength) {
    EXPECT_NE(input.find(out.substr(at, kLength)), std::string::npos);
  }
}

TEST_F(MatchTaskTest, TokenHashFindsTheSameGroupsAsAllAgainstAll) {
  // Which record of a group becomes its head may differ with the order of the comparisons;
  // the groups, and so the counts, may not.
  const std::int64_t n = WriteInput(Sample(400, 2));
  RecordingFrontEnd front;
  ASSERT_EQ(RunTask(n, front), TaskResult::kDone);
  const std::int64_t singles = Lines(Out("k.out"), kLength);
  const std::int64_t duplicates = Lines(Out("k.dup"), kLength);
  // Only the hash hurdle changes; the input file of the first run is reused.
  hashHurdle_ = 2;
  RecordingFrontEnd hashed;
  ASSERT_EQ(RunTask(n, hashed), TaskResult::kDone);
  EXPECT_EQ(Lines(Out("k.out"), kLength), singles);
  EXPECT_EQ(Lines(Out("k.dup"), kLength), duplicates);
}

TEST_F(MatchTaskTest, SortedOutputHoldsTheSameRecordsInKeyOrder) {
  const std::int64_t n = WriteInput(Sample(200, 3));
  RecordingFrontEnd plain;
  ASSERT_EQ(RunTask(n, plain), TaskResult::kDone);
  const std::string unsorted = testing::ReadFile(Out("k.out"));
  sortOutput_ = true;
  RecordingFrontEnd front;
  ASSERT_EQ(RunTask(n, front), TaskResult::kDone);
  const std::string sorted = testing::ReadFile(Out("k.out"));
  std::vector<std::string> a, b;
  // Records are cut at kLength boundaries, each keeping its CR LF.
  for (std::size_t at = 0; at < unsorted.size(); at += kLength) a.push_back(unsorted.substr(at, kLength));
  for (std::size_t at = 0; at < sorted.size(); at += kLength) b.push_back(sorted.substr(at, kLength));
  ASSERT_EQ(a.size(), b.size());
  std::vector<std::string> aSorted = a;
  std::sort(aSorted.begin(), aSorted.end());
  std::vector<std::string> bSorted = b;
  std::sort(bSorted.begin(), bSorted.end());
  // Sorting both copies shows the sorted output holds the same records, duplicates counted, as the
  // plain one.
  EXPECT_EQ(aSorted, bSorted);
  // Ordered by last name, then first name (upper case).
  for (std::size_t i = 1; i < b.size(); ++i) {
    // substr(15, 20) is the last name and substr(0, 15) the first, 0-based, in the order of the
    // {16, 20}, {1, 15} field list in BuildSet.
    const std::string k1 = UpperCase437(b[i - 1].substr(15, 20) + b[i - 1].substr(0, 15));
    const std::string k2 = UpperCase437(b[i].substr(15, 20) + b[i].substr(0, 15));
    EXPECT_LE(k1, k2);
  }
}

TEST_F(MatchTaskTest, StepwiseRunStopsAfterSortingAndTheNextResumes) {
  const std::int64_t n = WriteInput(Sample(100, 4));
  stepwise_ = true;
  RecordingFrontEnd first;
  // The first stepwise run ends with kStepDone after sorting and keeps k2.tmp for the next run.
  ASSERT_EQ(RunTask(n, first), TaskResult::kStepDone);
  EXPECT_TRUE(first.Said("3:Stufenweise & keine Temporärdarei ->..."));
  EXPECT_TRUE(std::ifstream(Out("k2.tmp"))) << "the merged file stays";
  RecordingFrontEnd second;
  // The second run starts from that file, finishes the match and removes it.
  ASSERT_EQ(RunTask(n, second), TaskResult::kDone);
  EXPECT_TRUE(second.Said("3:Stufenweise & Temporärdarei ->..."));
  EXPECT_FALSE(std::ifstream(Out("k2.tmp")));
  EXPECT_EQ(Lines(Out("k.out"), kLength) + Lines(Out("k.mlt"), kLength) +
                Lines(Out("k.dup"), kLength),
            n);
}

// The runs of the selection with a small working memory, as the task's journal names them.
std::int64_t RunsSaid(const RecordingFrontEnd& front) {
  for (const std::string& line : front.lines) {
    // Takes the number after the 7-character prefix "2:Runs:"; atoll skips the spaces and stops at
    // the carriage return, so "2:Runs:   5\rBuffer: ..." gives 5. Without such a line the result
    // is 0.
    if (line.rfind("2:Runs:", 0) == 0) return std::atoll(line.c_str() + 7);
  }
  return 0;
}

// With little working memory the records are sorted in several runs, which the matching merges
// as it reads them (or a stepwise task merges into the second temporary file): the outputs are
// those of a task whose records were sorted in one run, byte for byte.
TEST_F(MatchTaskTest, RecordsSortedInSeveralRunsGiveTheOutputsOfOneRun) {
  struct Case {
    const char* name;
    bool sortOutput;
    bool stepwise;
  };
  const Case cases[] = {
      {"plain", false, false}, {"sorted output", true, false}, {"stepwise", false, true}};
  const std::int64_t n = WriteInput(Sample(500, 6));
  const TMemorySettings saved = MemorySettings();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sortOutput_ = c.sortOutput;
    // The reference run is never stepwise and uses the saved memory settings, and must sort in at
    // most one run.
    stepwise_ = false;
    MemorySettings() = saved;
    RecordingFrontEnd whole;
    ASSERT_EQ(RunTask(n, whole), TaskResult::kDone);
    ASSERT_LE(RunsSaid(whole), 1);
    std::map<std::string, std::string> expected;
    for (const char* name : {"k.out", "k.mlt", "k.dup", "k.lst", "k.dat"}) {
      expected[name] = testing::ReadFile(Out(name));
    }
    // The small lower limit makes the selection write several runs, more than two as checked
    // below.
    MemorySettings().lowerLimit = 20000;
    stepwise_ = c.stepwise;
    RecordingFrontEnd runs;
    if (c.stepwise) {
      ASSERT_EQ(RunTask(n, runs), TaskResult::kStepDone);
      EXPECT_TRUE(std::ifstream(Out("k2.tmp"))) << "the merged file stays";
      RecordingFrontEnd resumed;
      ASSERT_EQ(RunTask(n, resumed), TaskResult::kDone);
    } else {
      ASSERT_EQ(RunTask(n, runs), TaskResult::kDone) << runs.lines.back();
    }
    // Restored before the comparisons so the next case's reference run has full memory again.
    MemorySettings() = saved;
    EXPECT_GT(RunsSaid(runs), 2);
    for (const auto& [name, bytes] : expected) {
      EXPECT_EQ(testing::ReadFile(Out(name)), bytes) << name;
    }
    EXPECT_FALSE(std::ifstream(Out("k1.tmp"))) << "temporary files are deleted";
    EXPECT_FALSE(std::ifstream(Out("k2.tmp")));
  }
  stepwise_ = false;
}

// An input that would make more runs of the whole tree than one merge pass takes is sorted by
// replacement selection, in runs about twice as long: the task ends, and its outputs are those of
// a task with more memory.
TEST_F(MatchTaskTest, InputOfTooManyRunsOfTheWholeTreeIsSortedInLongerRuns) {
  const TMemorySettings saved = MemorySettings();
  MemorySettings().lowerLimit = 20000;
  RecordingFrontEnd probe;
  ASSERT_EQ(RunTask(WriteInput(Sample(500, 6)), probe), TaskResult::kDone);
  std::int64_t capacity = 0;
  for (const std::string& line : probe.lines) {
    // capacity is the selection's entry count, read from the "Einträge" line of a probe run at the
    // same small memory.
    if (line.rfind("2:Einträge: ", 0) == 0) capacity = std::atoll(line.c_str() + 13);
  }
  ASSERT_GT(capacity, 1);
  ASSERT_LT(capacity, 500);
  // Many small classes, a few duplicates in each.
  std::vector<std::string> records;
  // With runs of capacity records each, n records would make kMaxMergeRuns + 1 runs, one more than
  // a merge pass takes; the task must still end with at most kMaxMergeRuns runs.
  const std::int64_t n = capacity * (kMaxMergeRuns + 1);
  const char* firsts[] = {"Hans", "Anna", "Peter", "Maria", "Karl", "Eva", "Otto", "Ute"};
  for (std::int64_t i = 0; i < n; ++i) {
    // person = i % (n / 2) gives each person two records; last name, street and PLZ vary with
    // person so the classes stay small.
    const std::int64_t person = i % (n / 2);
    records.push_back(Record(firsts[person % 8], "Name" + std::to_string(person / 8 % 50),
                             "Weg " + std::to_string(person % 13),
                             std::to_string(10000 + person % 9000)));
  }
  std::mt19937 rng(5);
  std::shuffle(records.begin(), records.end(), rng);
  WriteInput(records);
  RecordingFrontEnd little;
  ASSERT_EQ(RunTask(n, little), TaskResult::kDone) << little.lines.back();
  const std::int64_t runs = RunsSaid(little);
  EXPECT_LE(runs, kMaxMergeRuns);
  // More than a quarter of kMaxMergeRuns shows the input was still sorted in many runs.
  EXPECT_GT(runs, kMaxMergeRuns / 4);
  std::map<std::string, std::string> expected;
  for (const char* name : {"k.out", "k.mlt", "k.dup", "k.lst"}) {
    expected[name] = testing::ReadFile(Out(name));
  }
  MemorySettings() = saved;
  RecordingFrontEnd whole;
  ASSERT_EQ(RunTask(n, whole), TaskResult::kDone);
  // With full memory the same input makes fewer runs, yet the outputs must match byte for byte.
  ASSERT_LT(RunsSaid(whole), runs);
  for (const auto& [name, bytes] : expected) {
    EXPECT_EQ(testing::ReadFile(Out(name)), bytes) << name;
  }
}

TEST_F(MatchTaskTest, CompactDarkFileJoinsRecordsSortedInSeveralRuns) {
  WriteInput({Record("Hans", "Meier", "Weg 1", "10115"), Record("Anna", "Koch", "Weg 2", "20095")});
  makeCompact_ = true;
  RecordingFrontEnd making;
  ASSERT_EQ(RunTask(2, making), TaskResult::kDone);
  // The compact file is copied to sperre.cmp, a name no later run writes.
  testing::WriteFile(dir_.File("sperre.cmp"), testing::ReadFile(Out("k.cmp")));
  makeCompact_ = false;
  compactInput_ = dir_.File("sperre.cmp");
  std::vector<std::string> records = Sample(400, 7);
  // One record equal to a record of the compact file, so the dark file has something to block in
  // this input.
  records.push_back(Record("Hans", "Meier", "Weg 1", "10115"));
  const std::int64_t n = WriteInput(records);
  const TMemorySettings saved = MemorySettings();
  RecordingFrontEnd whole;
  ASSERT_EQ(RunTask(n, whole), TaskResult::kDone);
  std::map<std::string, std::string> expected;
  for (const char* name : {"k.out", "k.mlt", "k.dup", "k.lst"}) {
    expected[name] = testing::ReadFile(Out(name));
  }
  MemorySettings().lowerLimit = 20000;
  RecordingFrontEnd runs;
  const TaskResult result = RunTask(n, runs);
  MemorySettings() = saved;
  ASSERT_EQ(result, TaskResult::kDone) << runs.lines.back();
  EXPECT_GT(RunsSaid(runs), 2);
  for (const auto& [name, bytes] : expected) {
    EXPECT_EQ(testing::ReadFile(Out(name)), bytes) << name;
  }
}

TEST_F(MatchTaskTest, FileErrorMidTaskEndsWithItsErrorLineAndNoCompleteOutput) {
  const std::int64_t n = WriteInput(Sample(300, 5));
  // Injection settings persist between runs, so they are cleared before and right after the
  // failing run.
  FileFaultInjection() = {};
  FileFaultInjection().failWriteAt = 6;
  RecordingFrontEnd front;
  EXPECT_EQ(RunTask(n, front), TaskResult::kFailed);
  FileFaultInjection() = {};
  EXPECT_FALSE(front.Said("3:\rFertig."));
  ASSERT_FALSE(front.lines.empty());
  // The last message, the task's error line, has kind 4.
  EXPECT_EQ(front.lines.back().substr(0, 2), "4:");
  // Outputs stay under their pending names until commit and a failed task removes those, so no
  // k.out exists.
  EXPECT_FALSE(std::ifstream(Out("k.out"))) << "no output that looks complete";
  RecordingFrontEnd again;
  EXPECT_EQ(RunTask(n, again), TaskResult::kDone) << "a rerun succeeds";
}

// Whichever write fails, with the records sorted in several runs and the outputs sorted or not,
// and whichever read fails, the failed task leaves none of its temporary files behind.
TEST_F(MatchTaskTest, FailedTaskLeavesNoTemporaryFile) {
  const std::int64_t n = WriteInput(Sample(300, 5));
  const TMemorySettings saved = MemorySettings();
  MemorySettings().lowerLimit = 20000;
  for (const bool sorted : {false, true}) {
    sortOutput_ = sorted;
    for (const bool reading : {false, true}) {
      std::int64_t failures = 0;
      // Fails the first, second, third write (or read) in turn until a run no longer reaches the
      // given count; that run must succeed and ends the loop.
      for (std::int64_t at = 1;; ++at) {
        SCOPED_TRACE(::testing::Message()
                     << (reading ? "read " : "write ") << at << (sorted ? ", sorted outputs" : ""));
        FileFaultInjection() = {};
        (reading ? FileFaultInjection().failReadAt : FileFaultInjection().failWriteAt) = at;
        RecordingFrontEnd front;
        const TaskResult result = RunTask(n, front);
        // injected tells whether the fault fired during this run; it is read before the settings
        // are cleared.
        const bool injected = FileFaultInjection().injected;
        FileFaultInjection() = {};
        if (!injected) {
          ASSERT_EQ(result, TaskResult::kDone);
          break;
        }
        ASSERT_EQ(result, TaskResult::kFailed);
        ++failures;
        for (const char* name : {"k1.tmp", "k2.tmp", "k3.tmp", "k4.tmp"}) {
          EXPECT_FALSE(std::ifstream(Out(name))) << name;
        }
      }
      EXPECT_GT(failures, 3);
    }
  }
  MemorySettings() = saved;
  sortOutput_ = false;
}

TEST_F(MatchTaskTest, CompactDarkFileBlocksTheRecordsItHolds) {
  // A compact dark file made from some records blocks them in the next match.
  const std::vector<std::string> blocked = {Record("Hans", "Meier", "Weg 1", "10115"),
                                            Record("Anna", "Koch", "Weg 2", "20095")};
  WriteInput(blocked);
  makeCompact_ = true;
  RecordingFrontEnd making;
  ASSERT_EQ(RunTask(2, making), TaskResult::kDone);
  ASSERT_TRUE(std::ifstream(Out("k.cmp")));
  testing::WriteFile(dir_.File("sperre.cmp"), testing::ReadFile(Out("k.cmp")));
  makeCompact_ = false;
  compactInput_ = dir_.File("sperre.cmp");
  const std::int64_t n = WriteInput({Record("Hans", "Meier", "Weg 1", "10115"),
                                     Record("Otto", "Schulz", "Weg 3", "10115"),
                                     Record("Anna", "Koch", "Weg 2", "20095")});
  RecordingFrontEnd front;
  ASSERT_EQ(RunTask(n, front), TaskResult::kDone);
  // Hans Meier and Anna Koch are held by the compact file and go to the duplicates; Otto Schulz
  // matches neither.
  EXPECT_EQ(Lines(Out("k.out"), kLength), 1) << "only Otto Schulz is left";
  EXPECT_EQ(Lines(Out("k.dup"), kLength), 2);
}

}  // namespace
}  // namespace vld
