/*
 * Runs the phases of a match task over one shared TTaskContext, each as a pipeline built and freed
 * in its own memory layer. RunSelection sorts input records by class key into runs in temporary
 * file 15, queued in q1; RunMerge merges them into file 16 or leaves them for RunMatching to merge
 * on the fly, and RunMergeAndCompact writes the compact file instead. RunMatching zips compact
 * dark files into the key stream, runs TMatch and wires its outputs; sorted outputs go to runs in
 * files 17 and 18 that RunMergeOutput merges. Outputs use pending names until CommitOutputs
 * renames them.
 */
#include "engine/task/phases.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <queue>
#include <thread>

#include "engine/files/global.h"
#include "engine/files/xan_file.h"
#include "engine/pipeline/output_chain.h"
#include "engine/pipeline/select.h"
#include "engine/pipeline/zip.h"
#include "engine/runtime/hooks.h"
#include "engine/runtime/memory_control.h"
#include "engine/runtime/process_manager.h"
#include "engine/runtime/producers.h"
#include "engine/runtime/short_string.h"
#include "matching/key_building.h"
#include "matching/match.h"
#include "platform/fatal.h"
#include "platform/le_codec.h"
#include "platform/paths.h"

namespace vld {
namespace {

// Write buffer of the duplicate list on a single core, where no background helper writes.
constexpr std::int64_t kListBuffer = 65536;

// The buffer of a file the task's thread writes record by record (the runs of the selection, the
// outputs of the match phase): where the machine has a second core, two blocks that a helper
// writes in the background while the task's thread fills the other (writing into the page cache
// is a copy of every byte, on the task's thread otherwise). A fixed amount beside the plan.
std::int64_t BackgroundWriteBuffer(std::int64_t recordLength, std::int64_t small) {
  // On one core the caller's size is used; otherwise two background blocks, each plus one record
  // length, whatever the plan's ioBuffer.
  if (std::thread::hardware_concurrency() < 2) return small;
  return 2 * (TOutFilePort::kBackgroundBlock + recordLength);
}

// The read buffer of each run the matching merges: the merge's buffers stay in memory beside
// the classes for the whole matching, so all of them together take an eighth of the sort's
// memory, never more than a merge pass would take.
std::int64_t MatchingMergeBuffer(const TSortPlan& plan, std::int64_t runs) {
  // Example: 8 MiB of sort memory and 16 runs give 8388608 / 8 / 16 = 65536 bytes per run, then
  // the smaller of that and MergeBuffer; the floor is 4096, and zero runs count as one so nothing
  // divides by zero.
  const std::int64_t share =
      std::max<std::int64_t>(4096, plan.memory / 8 / std::max<std::int64_t>(runs, 1));
  return std::min(MergeBuffer(plan, runs), share);
}

// One pipeline run in a layer of its own.
template <typename Build>
void RunPipeline(TTaskContext& c, const char* reportName, Build build) {
  // Every process is created in this layer by build, so freeing the layer after the run releases
  // them all and nothing built here may be kept past RunPipeline.
  TMemoryLayer* phase = PushLayer(c.phaseSet);
  auto* manager = CreateIn<TProcessManager>(*phase);
  TGenerator& generator = build(*phase, manager);
  manager->Run(generator, &PushLayer, *phase);
  MemoryReport(reportName, manager->Result());
  Free(phase);
}

void Information(const std::string& text) { Report(MessageKind::kInformation, text); }

// Header slots of a compact dark file, read from its header (checked by the parameter check).
std::int64_t CompactHeaderSlots(const std::string& file, std::int32_t recordLength) {
  TXanFile f(file);
  f.Open(kXanRead);
  std::uint8_t header[48] = {};
  // A file shorter than 48 bytes leaves the header zeroed, which reads as size 0 and gives 0
  // slots.
  if (f.Size() >= 48) f.ReadBytes(header, 48);
  f.Close();
  // Offset 40 holds the header size as a little-endian 32-bit value; it must be a non-negative
  // multiple of recordLength or the task traps. Example: 480 bytes with a record length of 96 give
  // 5 slots.
  const std::int32_t size = le::GetI32(std::span<const std::uint8_t>(header, 48), 40);
  if (recordLength <= 0 || size < 0 || size % recordLength != 0) Trap("TCompactProducer.Signal");
  return size / recordLength;
}

// The header of the compact dark file the task writes (offsets 48 onwards from the set).
std::vector<std::uint8_t> CompactHeader(const TParameter& set, const TCompactLayout& layout) {
  const TParameterFields& f = set.Fields();
  const std::string_view ident = set.Text(f.compactIdent);
  // The ident is cut to 255 bytes because its length goes into the single byte at offset 81.
  const std::int64_t content = CompactHeaderContentSize(static_cast<std::int64_t>(std::min<std::size_t>(ident.size(), 255)), f.componentCount);
  // MakeCompactHeader supplies the first 48 bytes; this set's values follow from offset 48.
  std::vector<std::uint8_t> h = MakeCompactHeader(layout.length, content);
  h[48] = f.compactWithPriorities ? 1 : 0;
  le::PutI32(h, 49, f.darkInfoLength);
  le::PutI32(h, 53, f.classKeyLength);
  le::PutI32(h, 57, f.matchKeyLength);
  le::PutI32(h, 61, f.componentCount);
  le::PutI32(h, 73, f.plausibleInterval);
  le::PutU16(h, 77, f.plzPart.position);
  le::PutU16(h, 79, f.plzPart.length);
  const std::size_t n = std::min<std::size_t>(ident.size(), 255);
  h[81] = static_cast<std::uint8_t>(n);
  if (n > 0) std::memcpy(h.data() + 82, ident.data(), n);
  std::size_t at = 82 + n;
  // Each component of each slot takes 12 bytes after the ident: component kind, slot kind, prefix
  // flag, one byte left as made, the word hurdle at +4 and the block hurdle at +8. With a 10-byte
  // ident and 3 components they fill 92 to 127.
  for (const TSlotEntry& slot : set.Slots()) {
    for (const TComponentEntry& comp : set.Entries<TComponentEntry>(slot.components)) {
      h[at] = static_cast<std::uint8_t>(comp.kind);
      h[at + 1] = static_cast<std::uint8_t>(slot.kind);
      h[at + 2] = comp.kind == ComponentKind::kNormal && comp.prefix ? 1 : 0;
      le::PutU32(h, at + 4, comp.kind == ComponentKind::kNormal ? comp.wordHurdle : 0);
      // Only slot kinds 2 and above carry the block hurdle, and only normal components the word
      // hurdle; the others get 0.
      le::PutU32(h, at + 8, static_cast<std::uint8_t>(slot.kind) >= 2 ? static_cast<std::uint32_t>(f.blockHurdle) : 0);
      at += 12;
    }
  }
  return h;
}

}  // namespace

// Returns the set's name for code, or the temporary name Pending registered for it when code is a
// task output, so every writer of an output writes the unfinished file; an empty name means the
// file is not wanted.
std::string TTaskContext::File(int code) const {
  const std::string name(set.FileName(code));
  if (name.empty()) return name;
  if (IsTaskOutput(code)) {
    for (const auto& [final, temporary] : pending) {
      if (final == name) return temporary;
    }
  }
  return name;
}

// Registers finalName once: a repeated call returns the same temporary name, and an empty name
// registers nothing.
std::string TTaskContext::Pending(const std::string& finalName) {
  if (finalName.empty()) return finalName;
  for (const auto& [final, temporary] : pending) {
    if (final == finalName) return temporary;
  }
  pending.emplace_back(finalName, finalName + kUnfinishedSuffix);
  return pending.back().second;
}

TTaskContext::~TTaskContext() {
  // Only a task that did not commit has pending outputs; the engine's files may still be open
  // while it unwinds, which does not keep a name from being removed.
  for (const auto& [final, temporary] : pending) ::unlink(temporary.c_str());
  // A committed task has renamed its outputs and cleared pending, so there is nothing more to
  // delete.
  if (committed) return;
  // The runs and the sorted outputs' runs are of no use to another task (and may take
  // gigabytes); a merged file is, when it is whole.
  for (const int code : {15, 17, 18}) {
    const std::string name = File(code);
    if (!name.empty()) ::unlink(name.c_str());
  }
  const std::string merged = File(16);
  // The merged file stays only when its size proves it complete, so a stepwise task stopped after
  // sorting can resume from it; a partial one is removed.
  if (!merged.empty() && !MergedFileWhole()) ::unlink(merged.c_str());
}

// Whole means a regular file of exactly sortedRecords class records: 400 records of 100 bytes need
// 40000 bytes; a missing file or any other size is not whole.
bool TTaskContext::MergedFileWhole() const {
  struct stat st;
  return ::stat(File(16).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         st.st_size == sortedRecords * static_cast<std::int64_t>(set.Fields().classRecordLength);
}

// An output never created has no temporary file and is skipped; each existing one is renamed to
// its final name, raising on failure.
void TTaskContext::CommitOutputs() {
  for (const auto& [final, temporary] : pending) {
    struct stat st;
    if (::stat(temporary.c_str(), &st) == 0) RenameOrRaise(temporary, final);
  }
  // Cleared so the destructor finds no temporary name to unlink.
  pending.clear();
  committed = true;
}

// Creates each wanted single (multi false) or multi output with no records: one per input file
// when output is split, else the code 6 or 7 file under its pending name. Empty names are skipped.
void WriteEmptyOutputs(TTaskContext& c, bool multi) {
  std::vector<std::string> names;
  if (c.set.Fields().splitOutput) {
    for (const TInputFile& input : c.inputs) names.push_back(input.outputs[multi ? 1 : 0]);
  } else {
    names.push_back(c.File(multi ? 7 : 6));
  }
  for (const std::string& name : names) {
    if (name.empty()) continue;
    TXanFile file(name);
    file.Open(kXanCreate | kXanAlways | kXanWrite);
    file.Close();
  }
}

// Reads every input record, builds its class sort key and lets TSelect write sorted runs of at
// most plan.capacity records to temporary file 15, queuing each run in q1.
void RunSelection(TTaskContext& c) {
  const TParameterFields& f = c.set.Fields();
  Diagnostics() = {1, c.plan.capacity, c.plan.ioBuffer};
  Heading("Selection");
  Information(Format("Einträge: %lld\rBuffer:   %lld B", static_cast<long long>(c.plan.capacity),
                     static_cast<long long>(c.plan.ioBuffer)));
  RunPipeline(c, "Selection", [&](TMemoryLayer& phase, TProcessManager* manager) -> TGenerator& {
    auto* producer = CreateIn<TMultiProducer>(phase);
    auto* sortKey = CreateIn<TBuildSortKey>(phase);
    auto* select = CreateIn<TSelect>(phase);
    auto* consumer = CreateIn<TConsumer>(phase);
    producer->Setup(manager, f.recordLength, c.sortedRecords, "Input", c.recordInputs,
                    c.plan.ioBuffer);
    sortKey->Setup(manager, c.set, c.tables.keyTables, f.recordLength + 1);
    select->Setup(manager, f.classRecordLength, c.q1, c.plan.capacity, KeyMode::kClassKey,
                  f.classKeyLength);
    // Replacement selection is used only for plans NeedsLongerRuns flags, giving runs about twice
    // as long.
    select->replacementSelection = NeedsLongerRuns(c.plan);
    // The runs' writer gets the background buffer, a fixed amount beside the plan.
    consumer->Setup(manager, f.classRecordLength, "Temp1", c.File(15),
                    BackgroundWriteBuffer(f.classRecordLength, c.plan.ioBuffer));
    producer->ConnectOutput(1, sortKey->InputGate(1));
    sortKey->ConnectOutput(1, select->InputGate(1));
    select->ConnectOutput(1, consumer->InputGate(1));
    return *producer;
  });
  // Say at once when one merge pass cannot take all runs.
  CheckRunsMergeable(c.q1->Runs());
}

// Brings the runs in q1 to the matching one of three ways: a single run is renamed into file 16,
// several runs merged during matching go on a queue of their own, or a merge pass writes them all
// into file 16.
void RunMerge(TTaskContext& c, bool intoMatching) {
  const TParameterFields& f = c.set.Fields();
  const std::int64_t runs = c.q1->Runs();
  Heading("Merging");
  const std::string temp1 = c.File(15), temp2 = c.File(16);
  // Renaming needs both files on one volume and the merge optimisation switched on; then one run
  // in k1.tmp becomes k2.tmp without copying a byte.
  if (runs == 1 && f.mergeOptimisation && SameVolume(ParentPath(temp1), ParentPath(temp2))) {
    Information("Runs: 1\rskipping merge pass");
    std::int64_t start, length;
    // The run's length moves from q1 to q3, as a merge pass would have left it.
    c.q1->Pop(start, length);
    c.q3->Push(length);
    // Removed first so nothing of an earlier task remains under the second file's name.
    std::remove(temp2.c_str());
    RenameOrRaise(temp1, temp2);
    return;  // the first temporary file is now the second: nothing left to delete
  }
  if (intoMatching && runs > 1) {
    // The runs move to a queue of their own: the sorted outputs of the matching fill Q1 anew.
    c.runsToMatch = CreateIn<TQueue>(c.phaseSet);
    c.runsToMatch->Prepare(runs);
    for (std::int64_t i = 0; i < runs; ++i) {
      std::int64_t start, length;
      c.q1->Pop(start, length);
      // Only each run's end offset is queued: a run at 0 of 6200 bytes queues 6200.
      c.runsToMatch->Push(start + length);
    }
    // This merge's buffer is only reported here; RunMatching builds the merge itself.
    const std::int64_t buffer = MatchingMergeBuffer(c.plan, runs);
    Diagnostics() = {2, runs, buffer};
    Information(Format("Runs:   %lld\rBuffer: %lld B", static_cast<long long>(runs),
                       static_cast<long long>(buffer)));
    std::remove(temp2.c_str());  // a second temporary file of an earlier task is not this one's
    return;
  }
  const std::int64_t buffer = MergeBuffer(c.plan, runs);
  Diagnostics() = {2, runs, buffer};
  Information(Format("Runs:   %lld\rBuffer: %lld B", static_cast<long long>(runs),
                     static_cast<long long>(buffer)));
  RunPipeline(c, "Merge", [&](TMemoryLayer& phase, TProcessManager* manager) -> TGenerator& {
    auto* merge = CreateIn<TMerge>(phase);
    auto* consumer = CreateIn<TConsumer>(phase);
    merge->Setup(manager, f.classRecordLength, c.q3, c.q1, runs, KeyMode::kClassKey,
                 f.classKeyLength, "Temp1", temp1, f.fileNumberPosition, c.descriptors, buffer);
    consumer->Setup(manager, f.classRecordLength, "Temp2", temp2, buffer);
    merge->ConnectOutput(1, consumer->InputGate(1));
    return *merge;
  });
  // The runs are of no further use once merged.
  DeleteOrRaise(temp1);
}

// Instead of the plain merge, merges the runs, builds each record's match key and writes compact
// records, headed by CompactHeader, into the code 13 file, then deletes the runs.
void RunMergeAndCompact(TTaskContext& c) {
  const TParameterFields& f = c.set.Fields();
  const std::int64_t runs = c.q1->Runs();
  const std::int64_t buffer = MergeBuffer(c.plan, runs);
  Diagnostics() = {2, runs, buffer};
  Heading("Merging and Compacting");
  Information(Format("Runs:   %lld\rBuffer: %lld B", static_cast<long long>(runs),
                     static_cast<long long>(buffer)));
  const TCompactLayout layout = TCompactLayout::Of(c.set);
  RunPipeline(c, "Merge and Compact", [&](TMemoryLayer& phase, TProcessManager* manager) -> TGenerator& {
    auto* merge = CreateIn<TMerge>(phase);
    auto* matchKey = CreateIn<TBuildMatchKey>(phase);
    auto* compact = CreateIn<TBuildCompactRecord>(phase);
    auto* consumer = CreateIn<TCompactConsumer>(phase);
    merge->Setup(manager, f.classRecordLength, c.q3, c.q1, runs, KeyMode::kClassKey,
                 f.classKeyLength, "Temp1", c.File(15), f.fileNumberPosition, c.descriptors, buffer);
    matchKey->Setup(manager, c.set, c.tables.keyTables, f.classRecordLength);
    compact->Setup(manager, c.set, f.matchRecordLength);
    consumer->Setup(manager, layout.length, CompactHeader(c.set, layout), "Kompakt", c.File(13),
                    buffer);
    merge->ConnectOutput(1, matchKey->InputGate(1));
    matchKey->ConnectOutput(1, compact->InputGate(1));
    compact->ConnectOutput(1, consumer->InputGate(1));
    return *merge;
  });
  DeleteOrRaise(c.File(15));
}

void RunMatching(TTaskContext& c) {
  const TParameterFields& f = c.set.Fields();
  Heading("Matching");
  // Sorted outputs are planned with half the sort memory and at least 2 records, even when fewer
  // were sorted.
  const TSortPlan outputPlan =
      f.sortOutput ? ComputeSortPlan(c.plan.memory / 2, std::max<std::int64_t>(c.sortedRecords, 2),
                                     f.outSortRecordLength)
                   : TSortPlan{};
  if (f.sortOutput) {
    // The outputs are sorted with half the memory each, in shorter runs than the records were:
    // their queues take as many runs as the output plan makes.
    c.q1->Prepare(outputPlan.maxRuns);
    c.q2->Prepare(outputPlan.maxRuns);
    if (!c.File(6).empty()) {
      Information(Format("Single Einträge: %lld\rSingle Buffer:   %lld B",
                         static_cast<long long>(outputPlan.capacity),
                         static_cast<long long>(outputPlan.ioBuffer)));
    }
    if (!c.File(7).empty()) {
      Information(Format("Multi  Einträge: %lld\rMulti  Buffer:   %lld B",
                         static_cast<long long>(outputPlan.capacity),
                         static_cast<long long>(outputPlan.ioBuffer)));
    }
  }
  const std::array<std::uint8_t, 256> boundary = c.tables.BoundaryTable();
  RunPipeline(c, "Match", [&](TMemoryLayer& phase, TProcessManager* manager) -> TGenerator& {
    // The sorted records come from the second temporary file, or straight from the runs of the
    // first through a merge.
    TGenerator* source = nullptr;
    // With runsToMatch set RunMerge skipped its pass, so the runs of file 15 are merged here into
    // a one-run queue straight into the matcher; otherwise the records are read from file 16.
    if (c.runsToMatch != nullptr) {
      const std::int64_t runs = c.runsToMatch->Runs();
      auto* merged = CreateIn<TQueue>(phase);
      merged->Prepare(1);
      auto* merge = CreateIn<TMerge>(phase);
      merge->Setup(manager, f.classRecordLength, merged, c.runsToMatch, runs, KeyMode::kClassKey,
                   f.classKeyLength, "Temp1", c.File(15), f.fileNumberPosition, c.descriptors,
                   MatchingMergeBuffer(c.plan, runs));
      source = merge;
    } else {
      auto* blue = CreateIn<TBlueProducer>(phase);
      blue->Setup(manager, f.classRecordLength, c.sortedRecords, "Temp2", c.File(16), c.inputs,
                  f.fileNumberPosition, 65536);
      source = blue;
    }
    auto* matchKey = CreateIn<TBuildMatchKey>(phase);
    auto* match = CreateIn<TMatch>(phase);
    matchKey->Setup(manager, c.set, c.tables.keyTables, f.classRecordLength);
    // Classes are kept in the task memory's back layer when there is one, else in this phase's
    // layer.
    TMemoryLayer* classMemory = TaskMemory().backLayer;
    match->Setup(manager, c.set, *c.tables.darkLists, boundary,
                 classMemory != nullptr ? *classMemory : phase, c.document, c.File(11));
    source->ConnectOutput(1, matchKey->InputGate(1));

    // Compact dark files join the stream through a tree of zips, the two smallest streams
    // first. An empty compact dark file has nothing to join and is left out.
    struct Stream {
      TProcess* process;
      std::int64_t count;
      bool operator>(const Stream& o) const { return count > o.count; }
    };
    // Min-heap by record count: each round zips the two smallest streams, so compactFiles rounds
    // leave one stream. Example: compact files of 5 and 20 records and 1000 sorted records zip 5
    // with 20 into 25, then 25 with 1000.
    std::priority_queue<Stream, std::vector<Stream>, std::greater<Stream>> streams;
    std::int64_t compactFiles = 0;
    for (const TInputFile& input : c.inputs) {
      const TFileLayout& l = *input.layout;
      if (l.type != InputFileType::kKompaktsperr || l.recordCount <= 0) continue;
      auto* producer = CreateIn<TCompactProducer>(phase);
      producer->Setup(manager, 65536, l.recordCount, Format("Kompakt%u", static_cast<unsigned>(l.number)),
                      input.name, CompactHeaderSlots(input.name, l.blueRecordLength), &l);
      streams.push({producer, l.recordCount});
      ++compactFiles;
    }
    streams.push({matchKey, c.sortedRecords});
    for (std::int64_t i = 0; i < compactFiles; ++i) {
      const Stream smaller = streams.top();
      streams.pop();
      const Stream other = streams.top();
      streams.pop();
      auto* zip = CreateIn<TZipProcess>(phase);
      zip->Setup(manager, f.matchRecordLength, f.matchRecordLength);
      // The smaller stream always takes zip gate 1.
      smaller.process->ConnectOutput(1, zip->InputGate(1));
      other.process->ConnectOutput(1, zip->InputGate(2));
      streams.push({zip, smaller.count + other.count});
    }
    TProcess* top = streams.top().process;
    top->ConnectOutput(1, match->InputGate(1));
    // Straight into the matcher the keys are built on two cores; a zip takes them one by one.
    matchKey->parallel = compactFiles == 0 && std::thread::hardware_concurrency() > 1;

    // Outputs, each only when its file is wanted.
    const std::int32_t out = f.outputRecordLength;
    // Match gates: 1 singles, 2 multis, 3 duplicates, 4 the list, 5 the statistics.
    const auto plainOutput = [&](int gate, int code, const char* counter) {
      auto* consumer = CreateIn<TConsumer>(phase);
      consumer->Setup(manager, out, counter, c.File(code), BackgroundWriteBuffer(out, 65536));
      consumer->Port().File().SetWriteBehind(true);
      match->ConnectOutput(gate, consumer->InputGate(1));
    };
    const auto splitOutput = [&](int gate, int slot, const char* counter) {
      auto* consumer = CreateIn<TMultiConsumer>(phase);
      consumer->Setup(manager, out, counter, c.inputs, slot, 65536);
      match->ConnectOutput(gate, consumer->InputGate(1));
    };
    // Records pass an adapter and a sort-key builder into a TSelect that writes runs to file
    // tempCode and queues them in queue, for RunMergeOutput to merge.
    const auto sortedOutput = [&](int gate, TQueue* queue, int tempCode, const char* counter) {
      auto* adapter = CreateIn<TCall2Send>(phase);
      auto* key = CreateIn<TBuildSortOutKey>(phase);
      auto* select = CreateIn<TSelect>(phase);
      auto* consumer = CreateIn<TConsumer>(phase);
      adapter->Setup(manager, out);
      key->Setup(manager, c.set, out);
      select->Setup(manager, f.outSortRecordLength, queue, outputPlan.capacity, KeyMode::kOutputSortKey,
                    f.outSortKeyLength);
      select->replacementSelection = NeedsLongerRuns(outputPlan);
      consumer->Setup(manager, f.outSortRecordLength, counter, c.File(tempCode), outputPlan.ioBuffer);
      match->ConnectOutput(gate, adapter->InputGate(1));
      adapter->ConnectOutput(1, key->InputGate(1));
      key->ConnectOutput(1, select->InputGate(1));
      select->ConnectOutput(1, consumer->InputGate(1));
    };
    // Sorting takes precedence over split output; a plain file is written only when its name is
    // set.
    for (int multi = 0; multi <= 1; ++multi) {
      const int gate = 1 + multi, code = 6 + multi;
      const char* counter = multi ? "Output Multi" : "Output Single";
      if (f.sortOutput) {
        if (!c.File(code).empty())
          sortedOutput(gate, multi ? c.q2 : c.q1, 17 + multi, multi ? "Temp4" : "Temp3");
      } else if (f.splitOutput) {
        splitOutput(gate, multi, counter);
      } else if (!c.File(code).empty()) {
        plainOutput(gate, code, counter);
      }
    }
    if (f.splitDuplicates) {
      splitOutput(3, 2, "Dubletten");
    } else if (!c.File(8).empty()) {
      plainOutput(3, 8, "Dubletten");
    }
    if (!c.File(9).empty()) {
      auto* list = CreateIn<TConsumer>(phase);
      list->Setup(manager, f.listRecordLength, "Dublettenliste", c.File(9),
                  BackgroundWriteBuffer(f.listRecordLength, kListBuffer));
      list->Port().File().SetWriteBehind(true);
      match->ConnectOutput(4, list->InputGate(1));
    }
    if (!c.File(10).empty()) {
      auto* statistics = CreateIn<TTextConsumer>(phase);
      statistics->Setup(manager, 65536, "Statistik", c.File(10));
      match->ConnectOutput(5, statistics->InputGate(1));
    }
    // The generator driving the run is the source itself without compact files, otherwise the top
    // zip.
    if (compactFiles == 0) return *source;
    return static_cast<TGenerator&>(*top);
  });
  // Deletes the run's input, file 15 when merged here and file 16 otherwise; runsToMatch is reset
  // so no later phase merges those runs again.
  DeleteOrRaise(c.File(c.runsToMatch != nullptr ? 15 : 16));
  c.runsToMatch = nullptr;
}

// Merges the singles' runs (q1, file 17) or the multis' (q2, file 18) into the output, adding CR
// LF through TAddCrLf when crlf is set.
void RunMergeOutput(TTaskContext& c, bool multi) {
  const TParameterFields& f = c.set.Fields();
  TQueue* queue = multi ? c.q2 : c.q1;
  const std::int64_t runs = queue->Runs();
  const std::int64_t merge = MergeBuffer(c.plan, runs);
  // With split outputs the buffer is capped at 65536 bytes; otherwise the whole merge buffer is
  // used.
  const std::int64_t buffer = f.splitOutput ? std::min<std::int64_t>(merge, 65536) : merge;
  Diagnostics() = {2, runs, buffer};
  Heading(multi ? "Merging Multis" : "Merging Singles");
  Information(Format("Runs:   %lld\rBuffer: %lld B", static_cast<long long>(runs),
                     static_cast<long long>(buffer)));
  const std::string temp = c.File(multi ? 18 : 17);
  RunPipeline(c, "Merge", [&](TMemoryLayer& phase, TProcessManager* manager) -> TGenerator& {
    auto* mergeProcess = CreateIn<TMerge>(phase);
    mergeProcess->Setup(manager, f.outSortRecordLength, c.q3, queue, runs, KeyMode::kOutputSortKey,
                        f.outSortKeyLength, multi ? "Temp4" : "Temp3", temp,
                        f.outFileNumberPosition, c.descriptors, buffer);
    TProcess* last = mergeProcess;
    if (f.crlf) {
      auto* crlf = CreateIn<TAddCrLf>(phase);
      crlf->Setup(manager, f.outSortRecordLength, f.outputRecordLength);
      mergeProcess->ConnectOutput(1, crlf->InputGate(1));
      last = crlf;
    }
    const char* counter = multi ? "Output Multi" : "Output Single";
    if (f.splitOutput) {
      auto* consumer = CreateIn<TMultiConsumer>(phase);
      consumer->Setup(manager, f.outputRecordLength, counter, c.inputs, multi ? 1 : 0, buffer);
      last->ConnectOutput(1, consumer->InputGate(1));
    } else {
      auto* consumer = CreateIn<TConsumer>(phase);
      consumer->Setup(manager, f.outputRecordLength, counter, c.File(multi ? 7 : 6), buffer);
      consumer->Port().File().SetWriteBehind(true);
      last->ConnectOutput(1, consumer->InputGate(1));
    }
    return *mergeProcess;
  });
  // The run file is removed once the output is written.
  DeleteOrRaise(temp);
}

}  // namespace vld
