/*
 * Runs one match task from loading its parameters to committing its outputs. Run creates the
 * memory control, pushes the task layer on its main layer, loads the parameters through the
 * options' loader, and either reports the errors or prints a summary and calls RunPhases.
 * RunPhases sizes the working memory, builds the task context from the input files and their
 * pending outputs, plans the sort and prepares the three queues, and then runs selection, merging,
 * matching and the output merges as the compact-file and stepwise settings choose. Release frees
 * the memory control and is safe to call twice, so the destructor covers a Run that was left by an
 * exception.
 */
#include "engine/task/match_task.h"

#include <algorithm>

#include "engine/files/news.h"
#include "engine/runtime/heap.h"
#include "engine/runtime/hooks.h"
#include "engine/task/phases.h"
#include "platform/errors.h"
#include "platform/fatal.h"

namespace vld {
namespace {

void Information(const std::string& text) { Report(MessageKind::kInformation, text); }
void Detail(const std::string& text) { Report(MessageKind::kDetail, text); }

// "Komponenten-Ordnung (max. Punkte in Klammern): " and "nr(points) " per component in
// comparison order, lines wrapped after 60 characters.
void ComponentOrderMessage(const TParameter& set, TMemorySpace& space) {
  auto* news = CreateIn<TNews>(space, 4096);
  std::string line = "Komponenten-Ordnung (max. Punkte in Klammern): ";
  for (std::uint16_t index : set.ComparisonOrder()) {
    // The check comes before each entry is appended, so a line is sent once it has passed 60
    // characters, and the last entry may take it beyond that.
    if (line.size() > 60) {
      news->Add(line);
      line.clear();
    }
    // Entries of the comparison order are counted from 1, while Component takes an index counted
    // from 0.
    line += Format("%u(%u) ", static_cast<unsigned>(index),
                   static_cast<unsigned>(set.Component(index - 1).maxScore));
  }
  news->Add(line);
  news->Add("");
  news->Send(MessageKind::kDetail);
  Free(news);
}

}  // namespace

TMatchTask::TMatchTask(TMatchTaskOptions options) : options_(std::move(options)) {}

TMatchTask::~TMatchTask() { Release(); }

void TMatchTask::Release() {
  if (memory_ == nullptr) return;
  TMemoryControl* memory = memory_;
  // Cleared before Free, so that the destructor's later call, after Run already released, does
  // nothing.
  memory_ = nullptr;
  Free(memory);
}

TaskResult TMatchTask::Run() {
  memory_ = CreateIn<TMemoryControl>(StandardHeap());
  Report(MessageKind::kHeading, Format("\r%s\r\rParameter-Satz: %s\r", kProductBanner,
                                        options_.runTitle.c_str()));
  // The task layer is freed before Release, since it is pushed on the main layer that the memory
  // control owns.
  TMemoryLayer* task = PushLayer(memory_->MainLayer());
  MemoryReport("Programm", task->Available());

  // The line before the first error comes once, whether the loader sends it itself or not.
  constexpr const char* kErrorsHeader = "Fehler in den Parametern:";
  bool headerWritten = false;
  // The header comes out once, before the first error text: when the loader sends the header
  // itself as its first error, that copy is swallowed, and any later copy is dropped. For example,
  // header then "X" prints the header and "X" once each; other texts pass straight through.
  const ParameterMessageSink messages = [&](bool isError, const std::string& text) {
    if (isError && !headerWritten) {
      Information(kErrorsHeader);
      headerWritten = true;
      if (text == kErrorsHeader) return;
    } else if (isError && text == kErrorsHeader) {
      return;
    }
    Information(text);
  };
  const JournalSink journal = [](const std::string& name) {
    return Report(MessageKind::kJournalFile, name) != 0;
  };
  TLoadedParameters loaded = options_.load(*task, options_.stepwise, messages, journal);

  TaskResult result = TaskResult::kDone;
  if (loaded.errors > 0 || loaded.set == nullptr) {
    // Taking at least 1 means that a missing set without counted errors still reports "1 Fehler";
    // the hint count picks the singular or the plural wording.
    const int e = std::max(loaded.errors, 1), h = loaded.hints;
    Report(MessageKind::kHeading,
           h == 0   ? Format("%d Fehler in den Parametern", e)
           : h == 1 ? Format("%d Fehler in den Parametern (1 Hinweis)", e)
                    : Format("%d Fehler in den Parametern (%d Hinweise)", e, h));
    result = TaskResult::kParameterErrors;
  } else {
    const TParameter& set = *loaded.set;
    const TParameterFields& f = set.Fields();
    if (loaded.hints == 1) Report(MessageKind::kHeading, "1 Hinweis zu den Parametern");
    if (loaded.hints > 1) {
      Report(MessageKind::kHeading, Format("%d Hinweise zu den Parametern", loaded.hints));
    }
    Information(Format("Datensätze: %lld", static_cast<long long>(f.totalRecords)));
    Detail(Format("Datensatzlängen: Eingabe=%u B, Sortieren=%u B, Matchen=%u B",
                  static_cast<unsigned>(f.recordLength), static_cast<unsigned>(f.classRecordLength),
                  static_cast<unsigned>(f.matchRecordLength)));
    if (f.sortOutput) {
      Detail(Format("                 Sortieren Ausgabe=%u B",
                    static_cast<unsigned>(f.outSortRecordLength)));
    }
    ComponentOrderMessage(set, *task);
    // The tables are bound before the phases use them, and they are freed together with the set
    // only after RunPhases has returned.
    loaded.tables->Bind();
    result = RunPhases(set, *loaded.tables, *task);
    Free(loaded.tables);
    Free(loaded.set);
  }
  Free(task);
  // "Fertig." comes after every run except one stopped by parameter errors, stepwise and
  // compact-file runs included.
  if (result != TaskResult::kParameterErrors) Report(MessageKind::kHeading, "\rFertig.");
  Release();
  return result;
}

TaskResult TMatchTask::RunPhases(const TParameter& set, TMatchTables& tables, TMemoryLayer& task) {
  const TParameterFields& f = set.Fields();
  TMemoryLayer* phaseSet = PushLayer(task);
  const std::int64_t available = phaseSet->Available();
  // The reserve must leave some free memory; an equal or larger reserve is the user's error, with
  // a message that names both numbers.
  if (available <= static_cast<std::int64_t>(f.sortReserve)) {
    throw EUserError(Format(
        "Die Speicherreserve beim Sortieren (%lld B) ist nicht kleiner als der freie Speicher "
        "(%lld B). Bitte erhöhen Sie die obere Speichergrenze oder verringern Sie die "
        "Speicherreserve.",
        static_cast<long long>(f.sortReserve), static_cast<long long>(available)));
  }
  // The working memory is what is left above the reserve, capped by the lower limit: with
  // 4,000,000 B free, a reserve of 500,000 B and a lower limit of 1,048,576 B it is 1,048,576 B.
  const std::int64_t working =
      std::min(available - static_cast<std::int64_t>(f.sortReserve), MemorySettings().lowerLimit);

  TTaskContext c(set, tables, options_.document, *phaseSet);
  for (const TInputFileEntry& entry : set.InputFiles()) {
    TInputFile input;
    input.layout = &entry;
    input.name = std::string(set.FileName(entry.file));
    // Every input file registers its three outputs as pending files of the context.
    for (std::size_t k = 0; k < 3; ++k) {
      input.outputs[k] = c.Pending(std::string(set.FileName(entry.outputs[k])));
    }
    c.inputs.push_back(input);
    c.descriptors.push_back(&entry);
    // Kompaktsperr files take no part in the record inputs and add nothing to the number of
    // records to sort.
    if (entry.type != InputFileType::kKompaktsperr) {
      c.recordInputs.push_back(input);
      c.sortedRecords += entry.recordCount;
    }
  }
  for (int code : {6, 7, 8, 9, 10, 11, 13}) c.Pending(std::string(set.FileName(code)));
  // The plan sees at least two records even when the inputs hold none or one.
  c.plan = ComputeSortPlan(working, std::max<std::int64_t>(c.sortedRecords, 2), f.classRecordLength);
  // The copy lets matching with sorted output start again from the plan as it was before the sort
  // phases.
  c.planCopy = c.plan;
  c.q1 = CreateIn<TQueue>(*phaseSet);
  c.q1->Prepare(c.plan.maxRuns);
  c.q2 = CreateIn<TQueue>(*phaseSet);
  c.q3 = CreateIn<TQueue>(*phaseSet);
  c.q3->Prepare(1);

  TaskResult result = TaskResult::kDone;
  bool sort = true, match = true;
  if (f.makeCompactFile) {
    Heading("Erzeugung einer kompakten Sperrdatei");
    RunSelection(c);
    RunMergeAndCompact(c);
    sort = match = false;
  } else if (options_.stepwise) {
    // Only a second temporary file that a completed merge left is resumed.
    if (c.MergedFileWhole()) {
      // A whole merged file lets matching start at once, with all sorted records pushed into q3 as
      // one run.
      Heading("Stufenweise & Temporärdarei ->");
      sort = false;
      c.q3->Push(c.sortedRecords);
    } else {
      Heading("Stufenweise & keine Temporärdarei ->");
      match = false;
      // Without it this step only sorts, and the task ends as a finished step.
      result = TaskResult::kStepDone;
    }
  }
  if (sort) {
    RunSelection(c);
    RunMerge(c, match);
  }
  if (match) {
    // For sorted output after a sort, the plan is restored and q1 and q3 are emptied, so that the
    // output merges start with empty queues.
    if (f.sortOutput && sort) {
      c.plan = c.planCopy;
      c.q1->Clear();
      c.q3->Clear();
    }
    c.q2->Prepare(c.plan.maxRuns);
    RunMatching(c);
    if (f.sortOutput) {
      // A queue holding no runs gets empty outputs written instead of a merge.
      if (c.q1->Runs() > 0) {
        RunMergeOutput(c, false);
      } else {
        WriteEmptyOutputs(c, false);
      }
      if (c.q2->Runs() > 0) {
        // q3 is emptied so that the second output merge does not start with what the first left in
        // it.
        c.q3->Clear();
        RunMergeOutput(c, true);
      } else {
        WriteEmptyOutputs(c, true);
      }
    }
  }
  // The hook receives file 9 only when matching ran, and always before the outputs are committed.
  if (match && options_.beforeCommit) options_.beforeCommit(c.File(9));
  c.CommitOutputs();
  Free(phaseSet);
  return result;
}

}  // namespace vld
