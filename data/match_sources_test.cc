/*
 * Tests the source conversion end to end. Generated samples read in every form must give
 * byte-identical engine files, parameter sets and result CSVs. A Matchfile read while it is
 * written must equal one written before, and a failing conversion must stop its reader with the
 * same message. Sources, assignments and sets that cannot work must give their German messages and
 * leave the files and the set untouched. The fixture's Convert runs PrepareMatchSources with a
 * shipped set, writes a result CSV from a fixed grouping pattern and keeps the adapted set and the
 * journal for later lookups with Text.
 */
#include "data/match_sources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "data/code_pages.h"
#include "data/csv_format.h"
#include "data/data_test_util.h"
#include "data/odbc_test_env.h"
#include "data/result_csv.h"
#include "engine/runtime/file.h"
#include "engine/runtime/heap.h"
#include "params/param_path.h"
#include "platform/test_support.h"

namespace vld {
namespace {

using testing::ErrorTextOf;
using testing::OdbcTestEnvironment;
using testing::ReadFile;
using testing::TempDir;

// What one conversion gave: the engine input files, the adapted parameter set and a result CSV.
struct Outcome {
  // File contents as strings, so two outcomes are compared byte for byte.
  std::string matchFile1, matchFile2, params, resultCsv;
  std::int64_t records = 0;
  // Used for whole-outcome comparisons; the tests compare the fields singly, as booleans, because
  // the files are long.
  friend bool operator==(const Outcome&, const Outcome&) = default;
};

class MatchSourcesTest : public ::testing::Test {
 protected:
  // Writes a sample into the data source folder of the ODBC test environment ("kunden.*").
  TSampleGenerator MakeSample(TSampleKind kind, std::int64_t count) {
    // A fixed seed makes every call with the same kind and count write the same sample, so
    // separate tests can rely on its rows.
    TSampleOptions options;
    options.kind = kind;
    options.count = count;
    options.seed = 7;
    TSampleGenerator generator(testing::SampleWordLists(), options);
    TSampleFiles files;
    // Samples are written into the ODBC environment's folder so the same rows can also be read as
    // a SQLite table there.
    files.folder = OdbcTestEnvironment::Get().Folder();
    files.baseName = "kunden";
    files.sqlite = true;
    WriteSampleFiles(generator, files);
    return generator;
  }
  std::string Sample(const std::string& suffix) {
    return OdbcTestEnvironment::Get().Folder() + "/kunden" + suffix;
  }
  // Output folder of the conversions, inside the test's temporary directory.
  std::string Out() { return dir_.File("aus"); }

  // Converts with a shipped set; every block of three records is one duplicate group.
  Outcome Convert(const TMatchSources& sources, const std::string& setName = "Privatadressen") {
    // Each call starts from a fresh shipped set, so conversions do not influence each other.
    TParamSet set = testing::ShippedParamSet(setName);
    TConvertOptions options;
    options.outputFolder = Out();
    // A fixed tables folder keeps the adapted set the same on every machine.
    options.tablesFolder = "/opt/veldrona/Tables";
    const TConvertedSources converted = PrepareMatchSources(sources, options, set);
    // One result record per engine record; WriteResultCsv refuses any other count.
    std::vector<TResultRecord> records(static_cast<std::size_t>(converted.RecordCount()));
    for (std::size_t i = 0; i < records.size(); ++i) {
      // Of every five records, the first is the head, the next two are duplicates and the last two
      // stay singles: record 7 gives 7 % 5 = 2, a duplicate in block and group 2.
      if (i % 5 < 3) {
        records[i].block = static_cast<std::int64_t>(i / 5 + 1);
        records[i].group = static_cast<std::int64_t>(i / 5 + 1);
        records[i].role = i % 5 == 0 ? TResultRole::kHead : TResultRole::kDuplicate;
      }
    }
    WriteResultCsv(dir_.File("ergebnis.csv"), converted, records);
    Outcome out;
    out.matchFile1 = ReadFile(converted.MatchFile(1));
    if (converted.SourceCount() == 2) out.matchFile2 = ReadFile(converted.MatchFile(2));
    // The set is stored as bytes so two outcomes can be compared byte for byte.
    out.params = ParamSetBytes(set);
    out.resultCsv = ReadFile(dir_.File("ergebnis.csv"));
    out.records = converted.RecordCount();
    journal_ = converted.Journal();
    // Kept so Text can look up values of the last conversion's set.
    set_ = std::move(set);
    return out;
  }
  // Reads a value of the last converted set by its path; a path naming a variant gives the name of
  // the chosen variant instead of a value.
  std::string Text(std::string_view path) {
    const TParamPathTarget target = ResolveParamPath(*set_.root, path);
    if (target.discriminant_of != nullptr) return target.discriminant_of->DiscriminantName();
    return target.value->AsText(1);
  }
  // A CSV spec with every other setting left at its default: separator and code page detected,
  // header row present.
  static TSourceSpec Csv(const std::string& file) {
    TSourceSpec s;
    s.file = file;
    return s;
  }

  TempDir dir_;
  TParamSet set_;
  std::vector<std::string> journal_;
};

// Matching sources with only the first source set.
TMatchSources One(const TSourceSpec& given) {
  TMatchSources sources;
  sources.first = given;
  return sources;
}

// Every ODBC test reads the same table of the test database.
TSourceSpec Odbc(const std::string& connection) {
  TSourceSpec s;
  s.kind = TSourceKind::kOdbc;
  s.connection = connection;
  s.sql = "SELECT * FROM adressen";
  return s;
}

// The same sample read as CSV (UTF-8 and Windows-1252), as fixed-width text (with a text field
// list or a field-list file) and through ODBC from a SQLite table gives the same engine input
// files, the same parameter set and the same result CSV, byte for byte.
TEST_F(MatchSourcesTest, EveryFormOfTheSampleGivesTheSameEngineInput) {
  constexpr std::int64_t kCount = 600;
  const TSampleGenerator sample = MakeSample(TSampleKind::kPersons, kCount);
  TSourceSpec fixedText;
  fixedText.kind = TSourceKind::kFixed;
  fixedText.file = Sample(".txt");
  fixedText.fieldList = Sample("_felder.txt");
  fixedText.codePage = CodePage::k437;
  // The same fixed-width file, described by the field-list file instead of the text field list.
  TSourceSpec fixedBinary = fixedText;
  fixedBinary.fieldList = Sample(".fls");
  const std::pair<const char*, TSourceSpec> forms[] = {
      {"CSV UTF-8", Csv(Sample(".csv"))},
      {"CSV Windows-1252", Csv(Sample("_1252.csv"))},
      {"fixed width, text field list", fixedText},
      {"fixed width, field-list file", fixedBinary},
      {"ODBC by data source name", Odbc(testing::kTestDsn)},
      {"ODBC by connection string",
       Odbc(std::string("Driver=") + testing::kOdbcDriver + ";Database=" + Sample(".db"))},
  };
  // The first form is the reference; the loop converts it again too, so a conversion that differed
  // between runs would show.
  const Outcome first = Convert(One(forms[0].second));
  for (const auto& [what, given] : forms) {
    SCOPED_TRACE(what);
    const Outcome other = Convert(One(given));
    // Compared as booleans: the files are long.
    EXPECT_TRUE(other.matchFile1 == first.matchFile1);
    EXPECT_TRUE(other.params == first.params);
    EXPECT_TRUE(other.resultCsv == first.resultCsv);
  }

  // The engine file against the sample itself: one record per row, in row order, each with
  // its last name at its layout position and its record number at the end.
  ASSERT_EQ(first.records, kCount);
  // Converts the CSV form once more so that set_ belongs to it and not to the last form of the
  // loop.
  Convert(One(forms[0].second));
  // Each engine record takes exactly this many bytes, so the file size is the record count times
  // the length.
  const std::int32_t length = std::stoi(Text("Satzaufbau.Datensatzlänge"));
  ASSERT_EQ(first.matchFile1.size(), static_cast<std::size_t>(kCount * length));
  // The "Name" slot holds first and last name, in this order.
  const std::int32_t lastName = std::stoi(Text("Kriterien.Slots [1].Felder [2].Position"));
  const std::int32_t lastNameLength = std::stoi(Text("Kriterien.Slots [1].Felder [2].Länge"));
  for (std::int64_t i = 0; i < kCount; ++i) {
    const std::string record = first.matchFile1.substr(static_cast<std::size_t>(i * length),
                                                       static_cast<std::size_t>(length));
    // The sample value at this index is the last name; RecordText gives it as written into the
    // engine record, then it is padded with blanks to the field length.
    std::string expected = RecordText(sample.Record(i).values[4], CodePage::kUtf8);
    expected.resize(static_cast<std::size_t>(lastNameLength), ' ');
    ASSERT_EQ(record.substr(static_cast<std::size_t>(lastName - 1), expected.size()), expected)
        << i;
    char number[32];
    // The last twelve bytes are the ten-digit record number and CR LF: row 0 ends with
    // "0000000001\r\n".
    std::snprintf(number, sizeof number, "%010lld\r\n", static_cast<long long>(i + 1));
    ASSERT_EQ(record.substr(record.size() - 12), number) << i;
  }

  // The result CSV: every row of the UTF-8 sample exactly as it stands, after the five columns.
  const std::string csv = ReadFile(Sample(".csv"));
  // Splits the sample CSV into lines without their '\n'; lines[0] is the header row.
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < csv.size();) {
    const std::size_t end = csv.find('\n', start);
    lines.push_back(csv.substr(start, end - start));
    start = end + 1;
  }
  // The result CSV starts with a fixed prefix and five columns of its own, then the source's
  // header row.
  std::string expected = "\xEF\xBB\xBFQuelle;Zeile;Block;Gruppe;Rolle;" + lines[0] + "\r\n";
  for (std::int64_t i = 0; i < kCount; ++i) {
    // Same pattern as in Convert: singles have empty block and group fields and the role "Single".
    const bool grouped = i % 5 < 3;
    const std::string block = grouped ? std::to_string(i / 5 + 1) : "";
    const std::string role = !grouped ? "Single" : i % 5 == 0 ? "Kopf" : "Dublette";
    expected += "1;" + std::to_string(i + 1) + ";" + block + ";" + block + ";" + role + ";" +
                lines[static_cast<std::size_t>(i + 1)] + "\r\n";
  }
  EXPECT_EQ(first.resultCsv, expected);
}

// Reads `name` as the task's producer does, in blocks, and returns its bytes or the text of
// the error that stopped the reading.
std::string ReadAsTheTask(const std::string& name, std::string& error) {
  // The file is allocated on the engine's standard heap like the task's own files and is freed
  // after Close, whether or not reading failed.
  TFile* f = CreateIn<TFile>(StandardHeap());
  f->Assign(name);
  std::string bytes;
  try {
    f->Open(OpenKind::kRead);
    // The size is read once at the start; each block read must come from the conversion while it
    // still runs.
    std::vector<char> block(100003);
    for (std::int64_t left = f->Size(); left > 0;) {
      const auto n = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()));
      f->ReadBlock(block.data(), n);
      bytes.append(block.data(), static_cast<std::size_t>(n));
      left -= n;
    }
  } catch (const std::exception& e) {
    // Keeps the message that stopped the reading, so tests can compare it with Write's own
    // message.
    error = e.what();
  }
  f->Close();
  Free(f);
  return bytes;
}

// A task that starts reading Matchfile1 before it is written reads every byte that the
// conversion before the task writes, and the set is the same, adapted before the writing.
TEST_F(MatchSourcesTest, AMatchfileReadWhileItIsWrittenIsTheMatchfileOfAConversionBeforeTheTask) {
  // Big enough for Write to report progress several times.
  constexpr std::int64_t kCount = 20000;  // several megabytes
  MakeSample(TSampleKind::kPersons, kCount);
  // A plain conversion gives the reference bytes, set and journal; the folder is then removed so
  // no older Matchfile1 can be read by mistake.
  const Outcome before = Convert(One(Csv(Sample(".csv"))));
  const std::vector<std::string> journal = journal_;
  std::filesystem::remove_all(Out());

  TParamSet set = testing::ShippedParamSet("Privatadressen");
  TConvertOptions options;
  options.outputFolder = Out();
  options.tablesFolder = "/opt/veldrona/Tables";
  // The same source, options and shipped set as the reference, now in two steps.
  TSourceConversion conversion(One(Csv(Sample(".csv"))), options, set);
  ASSERT_TRUE(conversion.CanBeReadWhileWritten());
  int steps = 0;
  // Counts the progress calls made on Write's thread.
  conversion.ReadWhileWritten([&] { ++steps; });
  // The set is already adapted before anything is written and equals the set of the reference
  // conversion.
  EXPECT_TRUE(ParamSetBytes(set) == before.params);
  std::string error;
  std::string read;
  // The reader opens the final name while Write is still filling the temporary file.
  std::thread task([&] { read = ReadAsTheTask(Out() + "/Matchfile1.txt", error); });
  const TConvertedSources converted = conversion.Write();
  task.join();
  // Withdrawn only after the reader has finished.
  conversion.Withdraw();
  EXPECT_EQ(error, "");
  EXPECT_TRUE(read == before.matchFile1);
  EXPECT_TRUE(ReadFile(converted.MatchFile(1)) == before.matchFile1);
  EXPECT_EQ(converted.MatchFile(1), Out() + "/Matchfile1.txt");
  // The temporary file has taken its final name, so nothing is left under the temporary one.
  EXPECT_FALSE(std::filesystem::exists(Out() + "/Matchfile1.txt.unfertig"));
  EXPECT_EQ(converted.Journal(), journal);
  // At least one progress call per full megabyte: a 5 MiB file gives at least 5 calls.
  EXPECT_GE(steps, static_cast<int>(before.matchFile1.size() >> 20));
}

// The source changes between the pass that measures it and the one that converts it: the task
// reading the Matchfile stops with the conversion's own message, and the Matchfile of the run
// before stays as it was.
TEST_F(MatchSourcesTest, ASourceChangedWhileItIsReadWhileWrittenStopsTheTaskWithTheSameMessage) {
  // 30000 rows of four fields with a header, long enough that the reader is still reading when the
  // change shows up.
  std::string good =
      "Vorname;Nachname;Stra\xC3\x9F"
      "e;PLZ\n";
  for (int i = 1; i <= 30000; ++i) {
    good += "Vera" + std::to_string(i % 97) + ";Lorenz" + std::to_string(i) + ";Lindenweg " +
            std::to_string(i % 41) + ";" + std::to_string(10000 + i) + "\n";
  }
  struct Case {
    std::string what, spoiled, message;
  };
  const std::string source = dir_.File("k.csv");
  std::string broken = good;
  // Picks a separator more than 200 bytes before the end, so the damaged line comes late in the
  // file.
  const std::size_t separator = good.rfind(';', good.size() - 200);
  broken[separator] = ',';  // a separator fewer in a late line
  const auto brokenLine =
      std::count(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(separator), '\n');
  // The measuring pass sees the whole file; the spoiled file is what the converting pass then
  // reads.
  const Case cases[] = {
      {"fewer records",
       good.substr(0, good.size() / 2 + good.substr(good.size() / 2).find('\n') + 1),
       "Die Datei \"" + source + "\" kann nicht gelesen werden: Lesen über das Dateiende hinaus."},
      {"a broken record", broken,
       source + " ist keine gültige CSV-Datei: Zeile " + std::to_string(brokenLine + 1) +
           " hat 3 Felder, erwartet werden 4."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the whole file and from a Matchfile1 left by an earlier run.
    testing::WriteFile(source, good);
    std::filesystem::create_directories(Out());
    testing::WriteFile(Out() + "/Matchfile1.txt", "die Datei des Laufs davor");
    TParamSet set = testing::ShippedParamSet("Privatadressen");
    TConvertOptions options;
    options.outputFolder = Out();
    const TMatchSources sources = One(Csv(source));
    std::string readError, writeError;
    {
      // The conversion lives in a block, so its growing file and its temporary outputs are dropped
      // before the files are checked.
      TSourceConversion conversion(sources, options, set);
      conversion.ReadWhileWritten({});
      // Replaced after the measuring pass, so the converting pass finds fewer rows or a malformed
      // one.
      testing::WriteFile(source, c.spoiled);
      std::thread task([&] { ReadAsTheTask(Out() + "/Matchfile1.txt", readError); });
      try {
        conversion.Write();
      } catch (const std::exception& e) {
        writeError = e.what();
      }
      // Both sides must report the same message: the one raised by Write reaches the reader
      // through the growing file.
      task.join();
    }
    EXPECT_EQ(writeError, c.message);
    EXPECT_EQ(readError, c.message);
    // The failed run must leave the earlier Matchfile1 exactly as it was.
    EXPECT_TRUE(ReadFile(Out() + "/Matchfile1.txt") == "die Datei des Laufs davor");
    EXPECT_FALSE(std::filesystem::exists(Out() + "/Matchfile1.txt.unfertig"));
  }
}

TEST_F(MatchSourcesTest, TwoSourcesShareOneLayout) {
  // The CSV and the SQLite table hold the same 50 rows, here used as first source and dark file.
  MakeSample(TSampleKind::kPersons, 50);
  TMatchSources sources = One(Csv(Sample(".csv")));
  sources.second = Odbc(testing::kTestDsn);
  sources.secondIsDark = true;
  const Outcome out = Convert(sources);
  ASSERT_EQ(out.records, 100);
  // Source 2 is the same sample: its records differ only in their record numbers.
  const std::size_t length = out.matchFile1.size() / 50;
  ASSERT_EQ(out.matchFile2.size(), out.matchFile1.size());
  for (std::size_t i = 0; i < 50; ++i) {
    const std::string a = out.matchFile1.substr(i * length, length);
    const std::string b = out.matchFile2.substr(i * length, length);
    EXPECT_EQ(a.substr(0, length - 12), b.substr(0, length - 12));
    // Record numbers of source 2 continue after source 1: its row 0 is record 51.
    EXPECT_EQ(std::stoll(b.substr(length - 12, 10)), static_cast<long long>(i + 51));
  }
  EXPECT_EQ(Text("Eingabedateien [1].Name"), "Matchfile1.txt");
  EXPECT_EQ(Text("Eingabedateien [2].Name"), "Matchfile2.txt");
  EXPECT_EQ(Text("Eingabedateien [2].Typ"), "Sperrdatei");
  EXPECT_EQ(Text("Pfade.Eingabepfad"), Out() + "/");
  EXPECT_EQ(Text("Pfade.Tabellenpfad"), "/opt/veldrona/Tables/");
  EXPECT_EQ(journal_.front(), "Eingabedateien werden in gemeinsames Satzformat geschrieben...");
  // Index 0 is the header line of the constructor, 1 the line of source 1, 2 the line of source 2.
  EXPECT_EQ(journal_[2], "Eingabedatei 2: veldrona_test, 50 Datensätze");
  EXPECT_EQ(journal_.back(), "Fertig.");
  // The last source-2 row appears with source 2 and row 50.
  EXPECT_NE(out.resultCsv.find("\r\n2;50;"), std::string::npos);
}

TEST_F(MatchSourcesTest, CompanySampleFillsTheCompanySlot) {
  MakeSample(TSampleKind::kCompanies, 40);
  // A company set fills its name slot with the company column and its contact slot with first and
  // last name.
  Convert(One(Csv(Sample(".csv"))), "Firmenadressen");
  EXPECT_EQ(Text("Kriterien.Slots [1].Namensfelder [1].Feldname"), "Firma");
  EXPECT_EQ(Text("Kriterien.Slots [1].AP Felder [1].Feldname"), "Vorname");
  EXPECT_EQ(Text("Kriterien.Slots [1].AP Felder [2].Feldname"), "Nachname");
  EXPECT_EQ(Text("Kriterien.Slots [2].Felder [1].Feldname"),
            "Stra\xC3\x9F"
            "e");
  EXPECT_EQ(Text("Satzaufbau.Klassenschlüssel [1].Feldname"), "PLZ");
}

TEST_F(MatchSourcesTest, FieldAssignmentsByNameOrCode) {
  // One data row, so the expected engine record can be written out in full.
  testing::WriteFile(dir_.File("k.csv"),
                     "Kunde;Strasse;Nr;Postleitzahl;Stadt;Notiz\n"
                     "Meier;Hauptstr.;12a;53111;Bonn;x\n");
  TMatchSources sources = One(Csv(dir_.File("k.csv")));
  // Street and house number share a type; types by name or code, columns ignoring case.
  sources.fieldAssignments = {"Kunde=Nachname", "Strasse=Strasse", "Nr=3000",
                              "Postleitzahl=postleitzahl", "stadt=ort"};
  // Without a first-name field the shipped set cannot take the layout, and the conversion stops
  // with the set's message.
  EXPECT_EQ(ErrorTextOf<EUserError>([&] { Convert(sources); }),
            "Die Parameterdatei sieht mindestens ein Feld vom Typ Vorname vor. Bitte geben Sie "
            "mindestens ein solches Feld in den Feldlisten an.");
  sources.fieldAssignments.push_back("Notiz=Vorname");
  const Outcome out = Convert(sources);
  // Every field is as wide as its longest value: 5 + 9 + 3 + 5 + 4 + 1 bytes, then the ten-digit
  // record number.
  EXPECT_EQ(out.matchFile1, "MeierHauptstr.12a53111Bonnx0000000001\r\n");
  EXPECT_EQ(Text("Kriterien.Slots [1].Felder [1].Feldname"), "Kunde");
  EXPECT_EQ(Text("Kriterien.Slots [2].Felder [1].Feldname"), "Notiz");
  EXPECT_EQ(Text("Kriterien.Slots [3].Felder [1].Feldname"), "Strasse");
  EXPECT_EQ(Text("Kriterien.Slots [3].Felder [2].Feldname"), "Nr");
  // "Bonn" starts after 5 + 9 + 3 + 5 = 22 bytes, at position 23.
  EXPECT_EQ(Text("Satzaufbau.Ortsfeld.Position"), "23");

  // Each entry replaces all assignments and expects the message of the first failing check.
  const std::pair<std::vector<std::string>, std::string> errors[] = {
      {{"Postleitzahl=PLZ"},  // "PLZ" names a column by its header, it is no type name
       "Unbekannter Feldtyp \"PLZ\" für die Spalte \"Postleitzahl\". Möglich sind: Name, "
       "Vorname, Nachname, Firma, Strasse, Strasse/Postfach, Ort, Postleitzahl, Ident."},
      {{"Telefon=Name"},
       "Die Spalte \"Telefon\" gibt es in keiner Datenquelle. Vorhanden sind: Kunde, Strasse, Nr, "
       "Postleitzahl, Stadt, Notiz."},
      {{"Kunde"}, "Die Feldzuordnung \"Kunde\" hat nicht die Form SPALTE=TYP."},
  };
  for (const auto& [assignments, error] : errors) {
    SCOPED_TRACE(error);
    sources.fieldAssignments = assignments;
    EXPECT_EQ(ErrorTextOf<EUserError>([&] { Convert(sources); }), error);
  }
  // Without assignments the header names decide; here none names a type.
  testing::WriteFile(dir_.File("k.csv"), "Kunde;Strasze;Nr;Stadt\nx;y;1;3\n");
  // Without assignments the column names decide, and none of these names a type.
  sources.fieldAssignments.clear();
  EXPECT_EQ(ErrorTextOf<EUserError>([&] { Convert(sources); }),
            "Keiner Spalte der Datenquelle 1 ist ein Feldtyp zugeordnet (Spalten: Kunde, Strasze, "
            "Nr, Stadt). Bitte ordnen Sie Spalten einen Feldtyp zu: Name, Vorname, Nachname, "
            "Firma, Strasse, Strasse/Postfach, Ort, Postleitzahl, Ident.");
}

TEST_F(MatchSourcesTest, HeaderNamesGiveTheTypes) {
  // A comma separator and single-byte text: the separator and the code page must both be detected.
  testing::WriteFile(dir_.File("k.csv"),
                     "VORNAME,nachname,Stra\xDF"
                     "e,Hausnummer,PLZ,Ort,Telefon\n"
                     "Hans,M\xFCller,Hauptstr.,1,53111,Bonn,0228\n");
  const Outcome out = Convert(One(Csv(dir_.File("k.csv"))));
  // Only typed columns reach the engine record; the phone column does not.
  EXPECT_EQ(out.matchFile1, "HansM\x81llerHauptstr.153111Bonn0000000001\r\n");
  EXPECT_EQ(Text("Kriterien.Slots [3].Felder [2].Feldname"), "Hausnummer");
  // The untyped column stays in the result CSV with its header and values.
  EXPECT_NE(out.resultCsv.find(";Telefon\r\n"), std::string::npos);
  EXPECT_NE(out.resultCsv.find(";Bonn;0228\r\n"), std::string::npos);
}

TEST_F(MatchSourcesTest, OneColumnAndHeaderlessFiles) {
  // No separator in the first rows: every line is one value, even one holding a ';' later.
  testing::WriteFile(dir_.File("k.csv"), "Name\nMeier\nM\xC3\xBCller; Hans\n");
  TMatchSources sources = One(Csv(dir_.File("k.csv")));
  sources.fieldAssignments = {"Name=Nachname"};
  // A new set with a single name slot, so one last-name column suffices.
  TParamSet set = testing::NewParamSet();
  AssignParamPath(set, "Kriterien.Slots [1].Art des Slots=Name");
  TConvertOptions options;
  options.outputFolder = Out();
  TConvertedSources converted = PrepareMatchSources(sources, options, set);
  EXPECT_EQ(converted.RecordCount(), 2);
  // The field is 12 bytes wide, the length of the longer converted value, so "Meier" is padded
  // with seven blanks.
  EXPECT_EQ(ReadFile(converted.MatchFile(1)),
            "Meier       0000000001\r\nM\x81ller; Hans0000000002\r\n");

  // Without a header the first line becomes a data row and the column is named by its number.
  sources.first.header = false;
  sources.fieldAssignments = {"Feld 1=Name"};
  // The set adapted by the first run is used again, and the move assignment drops the first
  // result's rows file.
  converted = PrepareMatchSources(sources, options, set);
  EXPECT_EQ(converted.RecordCount(), 3);
  EXPECT_EQ(converted.ColumnNames(1), std::vector<std::string>{"Feld 1"});
  // Engine index 2 is the third data row of source 1.
  EXPECT_EQ(converted.OriginOf(2).row, 3);
}

TEST_F(MatchSourcesTest, ASetThatCannotTakeTheLayoutStaysUnchangedAndNothingIsWritten) {
  testing::WriteFile(dir_.File("k.csv"),
                     "Stra\xC3\x9F"
                     "e;PLZ;Ort\nHauptstr. 1;53111;Bonn\n");
  TParamSet set = testing::ShippedParamSet("Firmenadressen");
  // The set's bytes before the attempt, to show that a failing layout changes nothing.
  const std::string before = ParamSetBytes(set);
  TConvertOptions options;
  options.outputFolder = Out();
  EXPECT_EQ(ErrorTextOf<EUserError>(
                [&] { PrepareMatchSources(One(Csv(dir_.File("k.csv"))), options, set); }),
            "Die Parameterdatei sieht mindestens ein Feld vom Typ Firma vor. Bitte geben Sie "
            "mindestens ein solches Feld in den Feldlisten an.");
  // The layout failed in the constructor, on a copy, so the set is unchanged and no file was
  // written.
  EXPECT_EQ(ParamSetBytes(set), before);
  EXPECT_FALSE(std::filesystem::exists(Out() + "/Matchfile1.txt"));
  EXPECT_FALSE(std::filesystem::exists(Out() + "/Quellzeilen.tmp"));
}

TEST_F(MatchSourcesTest, SourceProblemsAreGermanMessages) {
  // The length is given because the text contains a zero byte, which would otherwise end it: 21
  // bytes.
  testing::WriteFile(dir_.File("null.csv"), std::string("Name;Ort\nMeier;Bo\0nn\n", 21));
  TSourceSpec fixed;
  fixed.kind = TSourceKind::kFixed;
  fixed.file = dir_.File("null.csv");
  // Each message comes from a different check: existence, text content, a missing field list and a
  // missing ODBC data source.
  const std::pair<TSourceSpec, std::string> cases[] = {
      {Csv(dir_.File("fehlt.csv")), "Die Datei " + dir_.File("fehlt.csv") + " existiert nicht."},
      {Csv(dir_.File("null.csv")), "Die Datei \"" + dir_.File("null.csv") +
                                       "\" enthält in Zeile 2 ein Nullbyte; sie ist keine "
                                       "Textdatei."},
      {fixed, "Für die Datei " + dir_.File("null.csv") +
                  " mit festen Feldpositionen fehlt die Feldliste."},
      {Odbc(""), "Bitte geben Sie eine ODBC-Datenquelle an."},
  };
  for (const auto& [given, error] : cases) {
    SCOPED_TRACE(error);
    TParamSet set = testing::ShippedParamSet("Privatadressen");
    TConvertOptions options;
    options.outputFolder = Out();
    EXPECT_EQ(ErrorTextOf<EUserError>([&] {
                TMatchSources sources = One(given);
                sources.fieldAssignments = {"Name=Nachname"};
                PrepareMatchSources(sources, options, set);
              }),
              error);
  }
}

TEST_F(MatchSourcesTest, AFieldListKeepsItsTypesAndAssignmentsAddToThem) {
  // Two records of 15 bytes each: a 10-byte name and a 5-byte place.
  testing::WriteFile(dir_.File("f.txt"), "Meier     Bonn \r\nMaier     Bonn \r\n");
  // The list gives a type only for its first field.
  testing::WriteFile(dir_.File("f_felder.txt"), "Name;1;10;Nachname\nOrt;11;5\n");
  TSourceSpec fixed;
  fixed.kind = TSourceKind::kFixed;
  fixed.file = dir_.File("f.txt");
  fixed.fieldList = dir_.File("f_felder.txt");
  TParamSet set = testing::NewParamSet();
  AssignParamPath(set, "Kriterien.Slots [1].Art des Slots=Name");
  TConvertOptions options;
  options.outputFolder = Out();
  TMatchSources sources = One(fixed);
  TConvertedSources converted = PrepareMatchSources(sources, options, set);
  ASSERT_EQ(converted.Layout().size(), 1u);  // "Ort" has no type in the list
  EXPECT_EQ(converted.Layout()[0].typ, 1002);
  // An assignment adds a type to a list field that had none while the list's own type stays.
  sources.fieldAssignments = {"Ort=Ort"};
  converted = PrepareMatchSources(sources, options, set);
  ASSERT_EQ(converted.Layout().size(), 2u);
  EXPECT_EQ(converted.Layout()[1], (TExtFieldDesc{"Ort", 11, 5, 4000, 1, -2}));
  // Both fields are copied whole, each record followed by its record number.
  EXPECT_EQ(ReadFile(converted.MatchFile(1)),
            "Meier     Bonn 0000000001\r\nMaier     Bonn 0000000002\r\n");
}

// The source lies in the output folder under the name the conversion would write.
TEST_F(MatchSourcesTest, RefusesToWriteOverItsOwnSource) {
  std::filesystem::create_directories(Out());
  testing::WriteFile(Out() + "/Matchfile1.txt", "Name\nMeier\n");
  TMatchSources sources = One(Csv(Out() + "/Matchfile1.txt"));
  sources.fieldAssignments = {"Name=Nachname"};
  TParamSet set = testing::ShippedParamSet("Privatadressen");
  TConvertOptions options;
  options.outputFolder = Out();
  EXPECT_EQ(ErrorTextOf<EUserError>([&] { PrepareMatchSources(sources, options, set); }),
            "Die Eingabedatei " + Out() +
                "/Matchfile1.txt läge im Ausgabeordner unter dem Namen "
                "Matchfile1.txt und würde überschrieben. Bitte wählen Sie einen anderen "
                "Ausgabeordner.");
  // The check happens in the constructor, before anything is written, so the source stays intact.
  EXPECT_EQ(ReadFile(Out() + "/Matchfile1.txt"), "Name\nMeier\n");
}

TEST(ResultCsvTest, SourcesWithDifferentColumnsShareTheColumnsOfOneName) {
  TempDir dir;
  // The first CSV has two columns named "Name"; an assignment types both.
  testing::WriteFile(dir.File("a.csv"), "Name;Ort;Name\nMeier;\"Bonn; Beuel\";Hans\n");
  testing::WriteFile(dir.File("b.csv"),
                     "Ort;Name;Telefon\n\"K\xC3\xB6ln\";\"Ma\"\"ier\";\"1\n2\"\n");
  TSourceSpec a, b;
  a.file = dir.File("a.csv");
  b.file = dir.File("b.csv");
  TMatchSources sources = One(a);
  sources.second = b;
  sources.fieldAssignments = {"Name=Name"};
  TParamSet set = testing::NewParamSet();
  AssignParamPath(set, "Kriterien.Slots [1].Art des Slots=Name");
  TConvertOptions options;
  options.outputFolder = dir.File("aus");
  const TConvertedSources converted = PrepareMatchSources(sources, options, set);
  // Both records share block 7 and group 3, one from each source.
  const TResultRecord records[] = {{7, 3, TResultRole::kHead}, {7, 3, TResultRole::kDuplicate}};
  WriteResultCsv(dir.File("ergebnis.csv"), converted, records);
  // The result header joins the columns of both sources by name; a value a source lacks stays
  // empty, and values with separators, quotes or line breaks are quoted again.
  EXPECT_EQ(ReadFile(dir.File("ergebnis.csv")),
            "\xEF\xBB\xBFQuelle;Zeile;Block;Gruppe;Rolle;Name;Ort;Name;Telefon\r\n"
            "1;1;7;3;Kopf;Meier;\"Bonn; Beuel\";Hans;\r\n"
            "2;1;7;3;Dublette;\"Ma\"\"ier\";K\xC3\xB6ln;;\"1\n2\"\r\n");
  // Fewer result records than engine records ends the program.
  EXPECT_EQ(testing::FatalTextOf(
                [&] { WriteResultCsv(dir.File("x.csv"), converted, std::span(records).first(1)); }),
            "result records do not match the input records");
}

TEST(MatchSourcesParseTest, CodePagesAndSeparators) {
  EXPECT_EQ(ParseCodePage("437"), CodePage::k437);
  EXPECT_EQ(ParseCodePage("CP850"), CodePage::k850);
  EXPECT_EQ(ParseCodePage("Windows-1252"), CodePage::k1252);
  EXPECT_EQ(ParseCodePage("UTF-8"), CodePage::kUtf8);
  // Names outside the listed code pages are refused.
  EXPECT_EQ(ParseCodePage("latin1"), std::nullopt);
  EXPECT_EQ(ParseSeparator(";"), ';');
  EXPECT_EQ(ParseSeparator("tab"), '\t');
  EXPECT_EQ(ParseSeparator("\\t"), '\t');
  // More than one character, or none, is no separator.
  EXPECT_EQ(ParseSeparator(";;"), std::nullopt);
  EXPECT_EQ(ParseSeparator(""), std::nullopt);
}

// Obtains the ODBC test environment during static initialization of the test program, before any
// test runs.
const OdbcTestEnvironment& kEnvironment = OdbcTestEnvironment::Get();

}  // namespace
}  // namespace vld
