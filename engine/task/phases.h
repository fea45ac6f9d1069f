// The phases of a match task. Each phase is one pipeline run: heading, a phase layer pushed on
// the phase set, a process manager with its processes, the run, the memory report, the layer
// freed, the consumed temporary file deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/pipeline/file_layout.h"
#include "engine/pipeline/sort_plan.h"
#include "engine/runtime/layers.h"
#include "matching/match_document.h"
#include "matching/match_setup.h"

namespace vld {

// What every phase of one task shares.
struct TTaskContext {
  const TParameter& set;
  TMatchTables& tables;
  TMatchDocument* document;
  TMemoryLayer& phaseSet;
  std::vector<TInputFile> inputs;        // every input file, by file number
  std::vector<TInputFile> recordInputs;  // the record files (not compact dark files)
  std::vector<const TFileLayout*> descriptors;
  std::int64_t sortedRecords = 0;  // records of the record files (all but compact dark files)
  TSortPlan plan;
  TSortPlan planCopy;
  TQueue* q1 = nullptr;
  TQueue* q2 = nullptr;
  TQueue* q3 = nullptr;
  // Runs of the first temporary file that the matching merges as it reads them, instead of a
  // merge pass writing the second temporary file first; empty when that file is read.
  TQueue* runsToMatch = nullptr;

  TTaskContext(const TParameter& s, TMatchTables& t, TMatchDocument* d, TMemoryLayer& p)
      : set(s), tables(t), document(d), phaseSet(p) {}
  // A task that ends by an error removes the outputs it was writing (see Pending) and its
  // temporary files; only a complete second temporary file stays, which a stepwise task
  // resumes from.
  ~TTaskContext();
  TTaskContext(const TTaskContext&) = delete;
  TTaskContext& operator=(const TTaskContext&) = delete;

  // Full name of file code 1..22; empty when the file is not wanted. Outputs (codes 6 to 11
  // and 13, and the outputs per input file) are written under a temporary name beside the
  // final one; CommitOutputs gives them their final names when the task succeeds, so an output
  // that looks complete is complete. A task that fails removes its temporary outputs and leaves
  // an older output of the same final name as it was.
  std::string File(int code) const;
  // The temporary name of an output file (registered for CommitOutputs).
  std::string Pending(const std::string& finalName);
  void CommitOutputs();
  // The second temporary file is there and holds every sorted record: a completed merge left
  // it, and a stepwise task resumes from it.
  bool MergedFileWhole() const;
  std::vector<std::pair<std::string, std::string>> pending;  // final name, temporary name
  bool committed = false;  // CommitOutputs has run: the task ended without an error
};

// Codes of the outputs a task writes under a temporary name.
inline bool IsTaskOutput(int code) { return (code >= 6 && code <= 11) || code == 13; }

// Suffix of an output file while the task writes it.
inline constexpr const char* kUnfinishedSuffix = ".unfertig";

void RunSelection(TTaskContext& c);
// Merges the runs of Q1 into the second temporary file (or moves a single run there). With
// `intoMatching`, several runs are left for the matching to merge as it reads them: the sorted
// records are not written once more only to be read back.
void RunMerge(TTaskContext& c, bool intoMatching);
void RunMergeAndCompact(TTaskContext& c);
void RunMatching(TTaskContext& c);
// Merges the sorted single (multi = false) or multiple records into their outputs.
void RunMergeOutput(TTaskContext& c, bool multi);
// With "Ausgabe sortieren" and no record for them: the single (or multiple) outputs are written
// empty, so that no older output of the same name passes for this task's result.
void WriteEmptyOutputs(TTaskContext& c, bool multi);

}  // namespace vld
