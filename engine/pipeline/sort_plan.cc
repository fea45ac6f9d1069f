/*
 * Works out how the external sort splits its working memory, and keeps the run queue that passes
 * run boundaries from the selection to the merge. ComputeSortPlan sets the tree capacity, the run
 * limit and the port buffers. NeedsLongerRuns, MergeBuffer and CheckRunsMergeable only read a plan
 * or a run count afterwards. A TQueue must be prepared before any push, and it pops runs in push
 * order as start and length.
 */
#include "engine/pipeline/sort_plan.h"

#include <algorithm>

#include "engine/pipeline/select.h"
#include "platform/errors.h"
#include "platform/fatal.h"

namespace vld {

std::int64_t TreeEntryOverhead() { return TSelect::kEntryOverhead; }

namespace {
std::int64_t QueueBytes(std::int64_t maxRuns) {
  // Eight bytes per run, with no more than kMaxQueueRuns runs, so at most 32768 bytes.
  return static_cast<std::int64_t>(sizeof(std::int64_t)) * std::min(kMaxQueueRuns, maxRuns);
}
}  // namespace

TSortPlan ComputeSortPlan(std::int64_t workingMemory, std::int64_t recordCount,
                          std::int32_t sortRecordLength) {
  TSortPlan plan;
  plan.recordCount = recordCount;
  // A twentieth is held back: 1 MiB leaves 1048576 - 52428 = 996148 bytes.
  plan.memory = workingMemory - workingMemory / 20;
  plan.entrySize = AlignUp(sortRecordLength) + TreeEntryOverhead();
  // First estimate, a sixteenth of memory clamped to 4096..65536, used only to size the tree.
  plan.ioBuffer = std::max<std::int64_t>(4096, std::min<std::int64_t>(65536, plan.memory / 16));
  const std::int64_t fits = (plan.memory - 2 * plan.ioBuffer) / plan.entrySize;
  if (fits < 2) {
    throw EUserError(Format(
        "Der Arbeitsspeicher reicht nicht zum Sortieren: %lld B genügen nicht für zwei "
        "Datensätze zu %d B. Bitte erhöhen Sie die untere Speichergrenze.",
        static_cast<long long>(workingMemory), sortRecordLength));
  }
  // Never more entries than records, and one entry even when recordCount is 0.
  plan.capacity = std::max<std::int64_t>(1, std::min(fits, recordCount));
  // Ten runs of slack beyond the runs of full trees.
  plan.maxRuns = recordCount / plan.capacity + 10;
  // The final buffer is half of what the tree and queue leave, clamped again.
  plan.ioBuffer = std::max<std::int64_t>(
      4096, std::min<std::int64_t>(
                65536, (plan.memory - QueueBytes(plan.maxRuns) - plan.capacity * plan.entrySize) / 2));
  return plan;
}

bool NeedsLongerRuns(const TSortPlan& plan) {
  // Ceiling of recordCount / capacity. Zero records give (-1)/capacity + 1 = 1 run.
  return plan.capacity > 0 && (plan.recordCount - 1) / plan.capacity + 1 > kMaxMergeRuns;
}

std::int64_t MergeBuffer(const TSortPlan& plan, std::int64_t runs) {
  return std::max<std::int64_t>(4096, (plan.memory - QueueBytes(plan.maxRuns)) / (runs + 1));
}

void CheckRunsMergeable(std::int64_t runs) {
  if (runs > kMaxMergeRuns) {
    throw EUserError(Format(
        "Die Sortierung ergab %lld Teilfolgen, ein Mischdurchgang nimmt höchstens %lld. Bitte "
        "erhöhen Sie die untere Speichergrenze.",
        static_cast<long long>(runs), static_cast<long long>(kMaxMergeRuns)));
  }
}

void TQueue::Prepare(std::int64_t n) {
  // A negative n leaves room for no run.
  size_ = std::max<std::int64_t>(0, std::min(kMaxQueueRuns, n));
  items_ = static_cast<std::int64_t*>(AllocOwned(size_ * static_cast<std::int64_t>(sizeof(std::int64_t))));
  Clear();
}

void TQueue::Push(std::int64_t cumulativeCount) {
  if (pushed_ >= size_) Fatal("queue overflow at sort");
  items_[pushed_++] = cumulativeCount;
}

void TQueue::Pop(std::int64_t& start, std::int64_t& length) {
  if (popped_ >= pushed_) Fatal("queue underflow at sort");
  // Runs are contiguous: each starts where the previous popped run ended.
  start = lastEnd_;
  lastEnd_ = items_[popped_++];
  length = lastEnd_ - start;
}

}  // namespace vld
