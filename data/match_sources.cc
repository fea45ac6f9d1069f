/*
 * Opens one or two user sources (CSV, fixed-width text or ODBC), gives their columns field types
 * and drives a TDataConverter that turns the rows into the engine's Matchfiles, while a cloned
 * parameter set takes the resulting layout. TSourceConversion splits the work into two steps. Its
 * constructor opens, types, checks and lays out everything and adapts only a copy of the set.
 * Write then converts the rows, renames the temporary outputs and fills a TConvertedSources.
 * ReadWhileWritten, called between the two, hands the adapted set over at once and announces
 * Matchfile1 as a growing file, so a reader can start before Write ends; the caller's set changes
 * only there or at the end of a successful Write. PrepareMatchSources runs both steps in a row.
 */
#include "data/match_sources.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "data/csv_access.h"
#include "data/field_types.h"
#include "data/layout_params.h"
#include "data/odbc_access.h"
#include "data/plain_text_access.h"
#include "data/source_rows.h"
#include "data/text_source.h"
#include "engine/runtime/growing_file.h"
#include "engine/runtime/short_string.h"
#include "params/param_text.h"
#include "params/pro_options.h"
#include "platform/fatal.h"
#include "platform/paths.h"

namespace vld {
namespace {

// One opened source before conversion: its data access, the column descriptions handed to
// Initialize, and whether those descriptions already carry types that AssignTypes must leave
// alone.
struct OpenedSource {
  std::unique_ptr<TDataAccess> access;
  TFieldDescs descs;       // names in UTF-8
  bool listTypes = false;  // a field list gave types
};

// Columns of a CSV source come from its first row, or are numbered when there is no header; every
// column starts untyped and is typed later by AssignTypes.
OpenedSource OpenCsv(const TSourceSpec& given) {
  OpenedSource s;
  auto csv = std::make_unique<TCSVAccess>();
  csv->SetFileName(given.file);
  csv->SetQuote(given.quote);
  // Checked before any detection, so a missing file gives this message rather than an error from
  // reading it.
  if (!FileExistsNotDirectory(given.file)) {
    throw EDataAccess(Format("Die Datei %s existiert nicht.", given.file.c_str()));
  }
  // The code page must be known before the header names are converted to UTF-8 below.
  csv->codePage = given.codePage ? *given.codePage : DetectTextCodePage(given.file);
  std::optional<char> separator = given.separator;
  if (!separator) separator = DetectCsvSeparator(given.file, given.quote);
  // A one-column file: a zero byte never occurs in a valid CSV file, so every line is one value.
  csv->SetSeparator(separator ? *separator : '\0');
  csv->SetHeader(given.header);
  csv->SetStrictFieldCount(true);
  const std::vector<std::string> first = csv->ColumnNames();
  for (std::size_t i = 0; i < first.size(); ++i) {
    // With header false the first row is data, so its values are not used as names and every
    // column falls back to its number.
    std::string name = given.header ? ToUtf8(first[i], csv->codePage) : std::string();
    // Blank or missing names become "Feld 1", "Feld 2" and so on, so every column can still be
    // named in an assignment.
    if (TrimBlanks(name).empty()) name = "Feld " + std::to_string(i + 1);
    s.descs.push_back(TFieldDesc{ShortFieldName(name), 0, 0, kTypeIgnore});
  }
  s.access = std::move(csv);
  return s;
}

// A fixed-width source needs a field list; the list gives names, positions and lengths, and
// possibly types, which then set listTypes.
OpenedSource OpenFixed(const TSourceSpec& given) {
  OpenedSource s;
  if (given.fieldList.empty()) {
    throw EUserError(Format("Für die Datei %s mit festen Feldpositionen fehlt die Feldliste.",
                            given.file.c_str()));
  }
  TFieldTable list;
  list.LoadFromAnyFile(given.fieldList);
  auto plain = std::make_unique<TPlainTextAccess>();
  plain->SetFileName(given.file);
  if (!FileExistsNotDirectory(given.file)) {
    throw EDataAccess(Format("Die Datei %s existiert nicht.", given.file.c_str()));
  }
  plain->codePage = given.codePage ? *given.codePage : DetectTextCodePage(given.file);
  try {
    // The detected record length is only a proposal; a file too short to probe gets length 0
    // instead of failing.
    plain->DetectRecordLength();
  } catch (const EInOutError&) {
    plain->SetRecordLength(0);  // a file shorter than the probe: no proposal
  }
  s.descs = list.ToFieldDescs();
  for (TFieldDesc& d : s.descs) {
    // Positions and lengths are 1-based, and a zero or negative value would describe no bytes of
    // the record, so such a list is refused.
    if (d.position < 1 || d.length < 1) {
      throw EUserError(
          Format("Das Feld \"%s\" der Feldliste %s braucht eine Position und eine "
                 "Länge größer als 0.",
                 d.name.c_str(), given.fieldList.c_str()));
    }
    s.listTypes |= IsTypedField(d.typ);
  }
  s.access = std::move(plain);
  return s;
}

// The connection and SQL are checked first; then a probe query reads the result's column names so
// the columns can be typed before any row is converted.
OpenedSource OpenOdbc(const TSourceSpec& given) {
  if (given.connection.empty()) throw EUserError("Bitte geben Sie eine ODBC-Datenquelle an.");
  if (TrimBlanks(given.sql).empty()) {
    throw EUserError("Bitte geben Sie für die ODBC-Datenquelle eine SQL-Anweisung an.");
  }
  OpenedSource s;
  auto connection = std::make_unique<TOdbcConnection>(given.connection);
  {
    TOdbcQuery probe(*connection);
    probe.SetSQL(given.sql);
    try {
      connection->Connect();
      probe.Open();
    } catch (const EDataAccess& e) {
      // The driver's own text is kept after a German lead-in so the user sees both.
      throw EDataAccess(std::string("Datenbankverbindung fehlgeschlagen. ") + e.what());
    }
    for (std::int32_t i = 0; i < probe.FieldCount(); ++i) {
      std::string name = probe.FieldName(i);
      if (TrimBlanks(name).empty()) name = "Feld " + std::to_string(i + 1);
      s.descs.push_back(TFieldDesc{ShortFieldName(name), -1, 0, kTypeIgnore});
    }
  }
  // The data access that the converter later reads takes over the connection already opened for
  // the probe.
  auto odbc = std::make_unique<TODBCAccess>();
  odbc->SetDatabase(std::move(connection));
  odbc->SetSQL(given.sql);
  s.access = std::move(odbc);
  return s;
}

// Dispatches on the source kind; each opener raises its own German message for a bad spec.
OpenedSource Open(const TSourceSpec& given) {
  switch (given.kind) {
    case TSourceKind::kCsv:
      return OpenCsv(given);
    case TSourceKind::kFixed:
      return OpenFixed(given);
    case TSourceKind::kOdbc:
      return OpenOdbc(given);
  }
  // Reached only for a value outside the three enumerators, as the switch returns in every listed
  // case.
  Fatal("unknown source kind");
}

// Lists at most 20 column names for a message: with 25 columns the first 20 are joined by ", " and
// ", ..." follows.
std::string ColumnList(const TFieldDescs& descs) {
  std::string out;
  for (std::size_t i = 0; i < descs.size() && i < 20; ++i) {
    if (!out.empty()) out += ", ";
    out += descs[i].name;
  }
  if (descs.size() > 20) out += ", ...";
  return out;
}

// Gives the columns their types (see the header).
void AssignTypes(std::vector<OpenedSource>& sources, const std::vector<std::string>& assignments) {
  // Without assignments every source whose field list gave no types is typed from its column
  // names.
  if (assignments.empty()) {
    for (OpenedSource& s : sources) {
      if (s.listTypes) continue;
      for (TFieldDesc& d : s.descs) d.typ = FieldTypeForHeader(d.name);
    }
    return;
  }
  // With assignments, columns not coming from a typed field list start untyped, so only the
  // assigned ones take part.
  for (OpenedSource& s : sources) {
    if (s.listTypes) continue;  // a field list's own types stay unless assigned anew
    for (TFieldDesc& d : s.descs) d.typ = kTypeIgnore;
  }
  for (const std::string& assignment : assignments) {
    // The last '=' splits the text, so a column name may itself contain '='; a leading '=' would
    // leave an empty column and is refused.
    const std::size_t eq = assignment.rfind('=');
    if (eq == std::string::npos || eq == 0) {
      throw EUserError("Die Feldzuordnung \"" + assignment + "\" hat nicht die Form SPALTE=TYP.");
    }
    const std::string column = assignment.substr(0, eq);
    const std::string typeText = assignment.substr(eq + 1);
    const std::optional<std::int32_t> typ = ParseFieldType(typeText);
    if (!typ) {
      throw EUserError("Unbekannter Feldtyp \"" + typeText + "\" für die Spalte \"" + column +
                       "\". Möglich sind: " + FieldTypeNameList() + ".");
    }
    // One assignment may type columns in both sources and several columns in one source; an
    // unmatched column is an error.
    bool found = false;
    for (OpenedSource& s : sources) {
      // An exact match is looked for per source: if one exists there, only exact names are typed
      // in that source, otherwise names equal ignoring case are. With columns "Ort" and "ORT",
      // "Ort=..." types only the first, "ort=..." types both.
      bool exact = false;
      for (TFieldDesc& d : s.descs) exact |= d.name == column;
      for (TFieldDesc& d : s.descs) {
        if (exact ? d.name == column : SameTextIgnoringCase(d.name, column)) {
          d.typ = *typ;
          found = true;
        }
      }
    }
    // The message lists only the first source's columns.
    if (!found) {
      throw EUserError("Die Spalte \"" + column + "\" gibt es in keiner Datenquelle. Vorhanden " +
                       "sind: " + ColumnList(sources[0].descs) + ".");
    }
  }
}

// Runs after AssignTypes; a source with no typed column could not be matched at all. `number` is
// the 1-based source number shown in the message.
void CheckSomeTyped(const OpenedSource& s, int number) {
  for (const TFieldDesc& d : s.descs) {
    if (IsTypedField(d.typ)) return;
  }
  throw EUserError(
      Format("Keiner Spalte der Datenquelle %d ist ein Feldtyp zugeordnet (Spalten: "
             "%s). Bitte ordnen Sie Spalten einen Feldtyp zu: %s.",
             number, ColumnList(s.descs).c_str(), FieldTypeNameList().c_str()));
}

// Path texts written into the parameter set always end in '/', the form the set's path fields
// take.
std::string FolderText(const std::string& folder) {
  std::string text = NormalisePath(folder);
  if (text.empty() || text.back() != '/') text += "/";
  return text;
}

}  // namespace

// The members start at their defaults, so the assignment below finds no rows file of its own to
// remove.
TConvertedSources::TConvertedSources(TConvertedSources&& other) noexcept {
  *this = std::move(other);
}

TConvertedSources& TConvertedSources::operator=(TConvertedSources&& other) noexcept {
  if (this == &other) return *this;
  // This object owns its rows file; before taking over another one it deletes its own.
  if (!rowsFile_.empty()) std::remove(rowsFile_.c_str());
  twoSources_ = other.twoSources_;
  count_[0] = other.count_[0];
  count_[1] = other.count_[1];
  columns_[0] = std::move(other.columns_[0]);
  columns_[1] = std::move(other.columns_[1]);
  journal_ = std::move(other.journal_);
  layout_ = std::move(other.layout_);
  recordLength_ = other.recordLength_;
  recordNumberPosition_ = other.recordNumberPosition_;
  recordNumberWidth_ = other.recordNumberWidth_;
  matchFile_[0] = std::move(other.matchFile_[0]);
  matchFile_[1] = std::move(other.matchFile_[1]);
  rowsFile_ = std::move(other.rowsFile_);
  // Clearing the moved-from name keeps its destructor from deleting the file this object now owns.
  other.rowsFile_.clear();
  return *this;
}

// Removes the source-rows file so it does not outlive the result that refers to it.
TConvertedSources::~TConvertedSources() {
  if (!rowsFile_.empty()) std::remove(rowsFile_.c_str());
}

// Engine indices run over source 1 first, then source 2. With 50 records in source 1, index 49
// gives source 1, row 50, and index 50 gives source 2, row 1.
TRecordOrigin TConvertedSources::OriginOf(std::int64_t engineIndex) const {
  if (engineIndex < 0 || engineIndex >= RecordCount()) Fatal("engine record index out of range");
  if (engineIndex < count_[0]) return TRecordOrigin{1, engineIndex + 1};
  return TRecordOrigin{2, engineIndex - count_[0] + 1};
}

// Any source number other than 1 selects the second source.
const std::vector<std::string>& TConvertedSources::ColumnNames(int source) const {
  return columns_[source == 1 ? 0 : 1];
}

// What lies between the two steps of a conversion.
struct TSourceConversion::State {
  // The engine input files are written under temporary names and take their own names only
  // when the conversion is complete: a Matchfile that is there is whole, and one of an earlier
  // run stays as it was when this conversion fails.
  struct RemoveUnfinished {
    std::string first, second;
    // Removes both temporary names when the state is destroyed; after a successful rename they no
    // longer exist, so only an unfinished file is deleted.
    ~RemoveUnfinished() {
      std::remove(first.c_str());
      std::remove(second.c_str());
    }
  };

  explicit State(TParamSet& given) : set(given) {}

  // The caller's set, replaced only by ReadWhileWritten or at the end of Write.
  TParamSet& set;
  // Holds the clone of the caller's set that receives inputs, paths and layout in the constructor.
  TParamSet changed;
  std::vector<OpenedSource> opened;
  // False when either source is ODBC; only file sources can be read while written.
  bool fromFiles = true;
  TConvertedSources result;
  TDataConverter converter;
  std::string matchFile1, matchFile2;
  // Emplaced in the constructor, so a throw from anywhere after that point still deletes the
  // temporary outputs.
  std::optional<RemoveUnfinished> removeUnfinished;
  std::optional<TSourceRowStore> rows;
  std::unique_ptr<TGrowingFile> growth;
  // Both flags enforce the call order: ReadWhileWritten at most once and before Write, Write at
  // most once.
  bool readWhileWritten = false;
  bool written = false;
};

// Does all the work that can fail on the sources, the assignments or the set before any engine
// file is written, so such failures leave existing files and the caller's set untouched.
TSourceConversion::TSourceConversion(const TMatchSources& sources, const TConvertOptions& options,
                                     TParamSet& set)
    : state_(std::make_unique<State>(set)) {
  if (!set.root) Fatal("no parameter set loaded");
  State& s = *state_;
  std::vector<OpenedSource>& opened = s.opened;
  opened.push_back(Open(sources.first));
  if (sources.second) opened.push_back(Open(*sources.second));
  AssignTypes(opened, sources.fieldAssignments);
  for (std::size_t i = 0; i < opened.size(); ++i) {
    CheckSomeTyped(opened[i], static_cast<int>(i) + 1);
  }
  // A single ODBC source among the given ones is enough to forbid reading while written.
  for (const TSourceSpec* given : {&sources.first, sources.second ? &*sources.second : nullptr}) {
    if (given != nullptr && given->kind == TSourceKind::kOdbc) s.fromFiles = false;
  }

  const std::string out = options.outputFolder.empty() ? "." : options.outputFolder;
  std::error_code ec;
  // The error code is ignored because the is_directory check below decides; a folder that already
  // exists is fine.
  std::filesystem::create_directories(out, ec);
  if (!std::filesystem::is_directory(out)) {
    throw EUserError(Format("Der Ausgabeordner \"%s\" kann nicht angelegt werden.", out.c_str()));
  }

  // Writing an engine file over a source that is still to be read would destroy it.
  for (const char* name : {kMatchFile1, kMatchFile2, kSourceRowsFile}) {
    const std::string target = JoinPath(NormalisePath(out), name);
    for (const TSourceSpec* given : {&sources.first, sources.second ? &*sources.second : nullptr}) {
      if (given == nullptr || given->kind == TSourceKind::kOdbc) continue;
      std::error_code same;
      // equivalent with an error code yields false when the target does not exist yet, so only an
      // existing file that is the source itself is refused.
      if (std::filesystem::equivalent(given->file, target, same)) {
        throw EUserError(
            Format("Die Eingabedatei %s läge im Ausgabeordner unter dem Namen %s und "
                   "würde überschrieben. Bitte wählen Sie einen anderen "
                   "Ausgabeordner.",
                   given->file.c_str(), name));
      }
    }
  }

  TConvertedSources& result = s.result;
  result.twoSources_ = opened.size() == 2;
  for (std::size_t i = 0; i < opened.size(); ++i) {
    for (const TFieldDesc& d : opened[i].descs) result.columns_[i].push_back(d.name);
    // The column names kept for the result CSV are the same descriptions the access is initialized
    // with, in the same order.
    opened[i].access->Initialize(opened[i].descs);
  }
  result.journal_.push_back(opened.size() == 1
                                ? "Eingabedatei wird in reduziertes Satzformat umgewandelt..."
                                : "Eingabedateien werden in gemeinsames Satzformat geschrieben...");

  TDataConverter& converter = s.converter;
  s.matchFile1 = JoinPath(NormalisePath(out), kMatchFile1);
  s.matchFile2 = JoinPath(NormalisePath(out), kMatchFile2);
  // The converter writes to the temporary names; Write renames them to the final names only after
  // success.
  converter.OutputFile1 = s.matchFile1 + kUnfinishedFileSuffix;
  converter.OutputFile2 = s.matchFile2 + kUnfinishedFileSuffix;
  s.removeUnfinished.emplace(State::RemoveUnfinished{converter.OutputFile1, converter.OutputFile2});
  converter.SetRecordNumberWidth(kRecordNumberWidth);
  // Without keepSourceRows no row sink is set and RowsFile stays empty.
  if (options.keepSourceRows) {
    s.rows.emplace(JoinPath(NormalisePath(out), kSourceRowsFile));
    converter.SetRowSink(&*s.rows);
  }
  TDataAccess* second = opened.size() == 2 ? opened[1].access.get() : nullptr;
  // The steps of TDataConverter::Execute, with the parameter set adapted (on a copy) before
  // the files are written: a set that cannot take the layout stops before the long part.
  converter.Classify(*opened[0].access, second);
  converter.Pair(*opened[0].access, second);
  converter.BuildLayout(*opened[0].access, second);
  TParamSet& changed = s.changed;
  // The set is adapted on a clone, so a WriteLayoutToParams failure leaves the caller's set as it
  // was.
  changed.root.reset(static_cast<TParamTVRecord*>(set.root->Clone().release()));
  changed.hide_level = set.hide_level;
  changed.edit_level = set.edit_level;
  TProOptions pro(changed);
  pro.SetFirstInput(kMatchFile1);
  if (second != nullptr) pro.SetSecondInput(kMatchFile2);
  pro.SetTwoInputs(second != nullptr);
  if (second != nullptr) pro.SetSecondIsDark(sources.secondIsDark);
  pro.SetInputPath(FolderText(out));
  std::string tables = options.tablesFolder;
  // Without a given tables folder the first product Tables folder found is used; if none is found
  // the set's table path is not changed.
  if (tables.empty()) {
    const auto found = ProductFolders("Tables");
    if (!found.empty()) tables = found.front();
  }
  if (!tables.empty()) pro.SetTablePath(FolderText(tables));
  TFieldTable layout;
  converter.FillTable(layout);
  // This may raise when the set cannot take the layout; it runs before any row is written.
  WriteLayoutToParams(*changed.root, layout, converter.OutputRecordLength());
}

TSourceConversion::~TSourceConversion() = default;

// Only one source can be streamed, since the record numbers of a second source follow the first.
bool TSourceConversion::CanBeReadWhileWritten() const {
  return state_->opened.size() == 1 && state_->fromFiles;
}

void TSourceConversion::ReadWhileWritten(std::function<void()> grew) {
  State& s = *state_;
  // Misuse is a programming error, not a user error, so it ends the program.
  if (!CanBeReadWhileWritten() || s.readWhileWritten || s.written)
    Fatal("conversion read while written");
  // The record count is taken here, in the measuring pass, before the converting pass reads the
  // file again.
  const std::int64_t records = s.opened[0].access->RecordCount();
  // The second core sorts what is converted: the file is read on this one.
  if (auto* csv = dynamic_cast<TCSVAccess*>(s.opened[0].access.get())) csv->SetReadAhead(false);
  // The growing file announces the final Matchfile1 name while the converter writes the temporary
  // one.
  s.growth = std::make_unique<TGrowingFile>(s.matchFile1, s.converter.OutputFile1);
  s.converter.SetGrowth(s.growth.get(), records, std::move(grew));
  s.readWhileWritten = true;
  // The adapted set is handed over now, as a clone, because the task that reads Matchfile1 starts
  // before Write; changed keeps its own root.
  s.set.root.reset(static_cast<TParamTVRecord*>(s.changed.root->Clone().release()));
}

// Converts every row, finishes the rows file, renames the outputs and collects counts, journal and
// layout into the result, which is moved out of the state.
TConvertedSources TSourceConversion::Write() {
  State& s = *state_;
  // The flag is set before writing, so a failed Write cannot be retried on the same conversion.
  if (s.written) Fatal("conversion written twice");
  s.written = true;
  TDataConverter& converter = s.converter;
  TDataAccess* second = s.opened.size() == 2 ? s.opened[1].access.get() : nullptr;
  try {
    // The second call receives the second source's access, which is null when there is only one
    // source.
    converter.WriteFile(s.opened[0].access.get(), 0);
    converter.WriteFile(second, 1);
    // The rows file is finished before Matchfile1 is made complete, so a reader never sees a
    // complete Matchfile without its rows.
    if (s.rows) s.rows->Finish();
    if (s.growth) {
      s.growth->Complete();
    } else {
      RenameOrRaise(converter.OutputFile1, s.matchFile1);
    }
  } catch (const std::exception& e) {
    // Readers of the growing file receive the same message that Write raises.
    if (s.growth) s.growth->Fail(e.what());
    throw;
  }
  // From here on the converter's names are the final ones, which the result reports.
  converter.OutputFile1 = s.matchFile1;
  if (second != nullptr) {
    // Matchfile2 is renamed only after Matchfile1 has been written and made complete.
    RenameOrRaise(converter.OutputFile2, s.matchFile2);
    converter.OutputFile2 = s.matchFile2;
  }
  TConvertedSources& result = s.result;
  if (s.rows) result.rowsFile_ = s.rows->FileName();
  // Journal order: the header line from the constructor, one line per source, the converter's own
  // lines, then "Fertig.".
  for (std::size_t i = 0; i < s.opened.size(); ++i) {
    result.count_[i] = converter.WrittenRecords(static_cast<int>(i));
    result.journal_.push_back(
        Format("Eingabedatei %d: %s, %lld Datensätze", static_cast<int>(i) + 1,
               s.opened[i].access->SourceName().c_str(), static_cast<long long>(result.count_[i])));
    s.opened[i].access->Close();
  }
  for (const std::string& line : converter.Journal()) result.journal_.push_back(line);
  result.journal_.push_back("Fertig.");
  result.layout_ = converter.Layout();
  result.recordLength_ = converter.OutputRecordLength();
  result.recordNumberPosition_ = converter.RecordNumberPosition();
  result.recordNumberWidth_ = converter.RecordNumberWidth();
  result.matchFile_[0] = converter.OutputFile1;
  result.matchFile_[1] = second != nullptr ? converter.OutputFile2 : "";
  // After ReadWhileWritten the caller already holds the adapted set, so it is not replaced a
  // second time.
  if (!s.readWhileWritten) s.set.root = std::move(s.changed.root);
  return std::move(result);
}

// Dropping the growing file ends the announcement of Matchfile1; it is called once the reading
// task has ended.
void TSourceConversion::Withdraw() { state_->growth.reset(); }

// The one-step form: without ReadWhileWritten, the caller's set changes only if Write succeeds.
TConvertedSources PrepareMatchSources(const TMatchSources& sources, const TConvertOptions& options,
                                      TParamSet& set) {
  TSourceConversion conversion(sources, options, set);
  return conversion.Write();
}

// The text is trimmed and lowered first, so " CP850 " is read as "cp850".
std::optional<CodePage> ParseCodePage(std::string_view text) {
  std::string t(TrimBlanks(text));
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (t == "437" || t == "cp437") return CodePage::k437;
  if (t == "850" || t == "cp850") return CodePage::k850;
  if (t == "1252" || t == "cp1252" || t == "windows-1252") return CodePage::k1252;
  if (t == "utf8" || t == "utf-8") return CodePage::kUtf8;
  return std::nullopt;
}

// Only the spellings "tab" and "TAB" are accepted for the tab, besides the escape and the tab
// character itself; NUL, CR and LF are refused because they could not separate fields within a
// line.
std::optional<char> ParseSeparator(std::string_view text) {
  if (text == "tab" || text == "TAB" || text == "\\t" || text == "\t") return '\t';
  if (text.size() == 1 && text[0] != '\0' && text[0] != '\r' && text[0] != '\n') return text[0];
  return std::nullopt;
}

}  // namespace vld
