/*
 * Tests TCSVAccess end to end on files written to a temporary directory, along with the quote
 * tracker, the record splitter and separator detection. Each fixture test writes daten.csv through
 * Write and configures an access with a number of described fields. It then reads through the
 * First, Eof, Fetch and Skip loop of ReadAll or steps through it by hand. Several files are grown
 * past batches of 1024 records or past the 8 MiB size for measuring in halves, so that reading
 * ahead and split measuring run on machines of more than one core. The expected error texts check
 * the line numbers those paths report.
 */
#include "data/csv_access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>

#include "data/csv_format.h"
#include "platform/fatal.h"
#include "platform/test_support.h"

namespace vld {
namespace {

using testing::ErrorTextOf;
using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

class CsvAccessTest : public ::testing::Test {
 protected:
  // Every call writes the same daten.csv, so expected messages can be built from
  // dir_.File("daten.csv"), and a later write replaces an earlier file.
  std::string Write(const std::string& bytes) {
    const std::string name = dir_.File("daten.csv");
    testing::WriteFile(name, bytes);
    return name;
  }
  // Opens `bytes` with `count` described fields and reads every record.
  Rows ReadAll(const std::string& bytes, std::size_t count, char separator = ',',
               bool header = false, bool strict = false, CodePage cp = CodePage::k1252) {
    TCSVAccess csv;
    csv.SetFileName(Write(bytes));
    csv.SetSeparator(separator);
    csv.SetQuote('"');
    csv.SetHeader(header);
    csv.SetStrictFieldCount(strict);
    csv.codePage = cp;
    csv.Initialize(TFieldDescs(count, TFieldDesc{"f", 0, 0, -1}));
    Rows rows;
    csv.First();
    while (!csv.Eof()) {
      csv.Fetch();
      std::vector<std::string> row;
      // FieldCount bounds each row to the described fields, which is why extra values in the file
      // never show up in the rows.
      for (std::int32_t i = 0; i < csv.FieldCount(); ++i) row.push_back(csv.GetField(i));
      rows.push_back(row);
      csv.Skip();
    }
    return rows;
  }
  TempDir dir_;
};

TEST_F(CsvAccessTest, QuotedValuesAndTheirWidths) {
  TCSVAccess csv;
  csv.SetFileName(Write("a,\"b,c\",d\r\n\"\",\"x\"\"y\",zz\r\n"));
  csv.SetSeparator(',');
  csv.SetQuote('"');
  csv.Initialize(TFieldDescs(3));
  EXPECT_EQ(csv.RecordCount(), 2);
  // Each width is the longest value of its field: "a" and "" give 1, "b,c" and the unquoted x"y
  // give 3, "d" and "zz" give 2. The positions therefore run 1, 1+1=2 and 2+3=5.
  const std::int32_t positions[] = {1, 2, 5}, lengths[] = {1, 3, 2};
  for (std::int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(csv.GetFieldDesc(i).position, positions[i]);
    EXPECT_EQ(csv.GetFieldDesc(i).length, lengths[i]);
  }
  csv.First();
  csv.Fetch();
  EXPECT_EQ(csv.GetField(0), "a");
  EXPECT_EQ(csv.GetField(1), "b,c");
  EXPECT_EQ(csv.GetField(2), "d");
  csv.Skip();
  csv.Fetch();
  EXPECT_EQ(csv.GetField(0), "");
  EXPECT_EQ(csv.GetField(1), "x\"y");
  csv.Skip();
  EXPECT_TRUE(csv.Eof());
  // Reading again from the start gives the same.
  csv.First();
  csv.Fetch();
  EXPECT_EQ(csv.GetField(1), "b,c");
}

TEST_F(CsvAccessTest, MoreValuesThanDescribedAreIgnoredFewerAreAnError) {
  EXPECT_EQ(ReadAll("a,b,c\n", 2), (Rows{{"a", "b"}}));
  const std::string name = dir_.File("daten.csv");
  EXPECT_EQ(ErrorTextOf<EDataAccess>([&] { ReadAll("a,b\nc\n", 2); }),
            name + " ist keine gültige CSV-Datei: Zeile 2 hat 1 Felder, erwartet werden 2.");
}

TEST_F(CsvAccessTest, OneColumnFileHasOneValuePerLine) {
  // A line without separator is one value: a list of names is a valid one-column file.
  TCSVAccess csv;
  // With ';' as the separator, the comma in the second name belongs to the value, so each line is
  // one field.
  csv.SetFileName(Write("Meier\nM\xFCller, Hans\n"));
  csv.SetSeparator(';');
  csv.SetQuote('"');
  EXPECT_EQ(csv.CountFields(), 1);
  EXPECT_EQ(ReadAll("Meier\nM\xFCller, Hans\n", 1, ';'), (Rows{{"Meier"}, {"M\xFCller, Hans"}}));
}

TEST_F(CsvAccessTest, CountFieldsIsMinusOneWhenItCannotCount) {
  TCSVAccess csv;
  csv.SetFileName(dir_.File("fehlt.csv"));
  csv.SetSeparator(',');
  csv.SetQuote('"');
  EXPECT_EQ(csv.CountFields(), -1);
  // The quoted third value runs across the line break, so the first record holds three values.
  csv.SetFileName(Write("a,b,\"c\n\"\n"));
  EXPECT_EQ(csv.CountFields(), 3);
  csv.Initialize(TFieldDescs(1));
  EXPECT_EQ(csv.CountFields(), -1);
}

TEST_F(CsvAccessTest, SettersRefuseWhileInitialisedAndTheObjectStaysInitialised) {
  TCSVAccess csv;
  csv.SetFileName(Write("a,b\n"));
  csv.SetSeparator(',');
  csv.SetQuote('"');
  csv.Initialize(TFieldDescs(2));
  // Each refused setter and the second Initialize must leave the object active with its settings,
  // as checked just below.
  EXPECT_EQ(ErrorTextOf<EDataAccess>([&] { csv.SetSeparator(';'); }),
            "Änderung des Trennzeichens im initialisierten Zustand nicht möglich!");
  EXPECT_EQ(ErrorTextOf<EDataAccess>([&] { csv.SetQuote('\''); }),
            "Änderung des Begrenzungszeichens im initialisierten Zustand nicht möglich!");
  EXPECT_EQ(ErrorTextOf<EDataAccess>([&] { csv.SetFileName("x"); }),
            "Änderung des Dateinamens im initialisierten Zustand nicht möglich!");
  EXPECT_EQ(ErrorTextOf<EDataAccess>([&] { csv.Initialize(TFieldDescs(2)); }),
            "Die Datenmenge ist bereits initialisiert.");
  EXPECT_TRUE(csv.Active());
  EXPECT_EQ(csv.Separator(), ',');
  csv.First();
  csv.Fetch();
  EXPECT_EQ(ErrorTextOf<EDataAccess>([&] { csv.GetField(-1); }),
            "Index -1 liegt ausserhalb der zulässigen Grenzen.");
  EXPECT_EQ(ErrorTextOf<EDataAccess>([&] { csv.GetField(2); }),
            "Index 2 liegt ausserhalb der zulässigen Grenzen.");
  csv.Close();
  EXPECT_EQ(ErrorTextOf<EDataAccess>([&] { csv.First(); }), "Datenmenge noch nicht initialisiert.");
  EXPECT_EQ(ErrorTextOf<EDataAccess>([&] { csv.FieldCount(); }),
            "Datenmenge noch nicht initialisiert.");
}

TEST_F(CsvAccessTest, RecordsReadAheadComeInOrderOverManyBatches) {
  std::string bytes;
  Rows expected;
  // 5000 records fill four batches of 1024 and a fifth of 904, so the batches are swapped several
  // times.
  for (int i = 1; i <= 5000; ++i) {
    const std::string n = std::to_string(i);
    bytes += n + ",Name " + n + ",\"Stra\337e, " + n + "\"\r\n";
    expected.push_back({n, "Name " + n, "Stra\337e, " + n});
  }
  EXPECT_TRUE(ReadAll(bytes, 3) == expected);
  // Starting again while the next records are being read gives them all once more.
  TCSVAccess csv;
  csv.SetFileName(Write(bytes));
  csv.SetSeparator(',');
  csv.SetQuote('"');
  csv.Initialize(TFieldDescs(3));
  // Each round stops after 1500 records, inside the second batch, so First must stop a helper in
  // mid-fill and start again from record 1. CurrentLine equals i because each record is one line
  // and there is no header.
  for (int round = 0; round < 2; ++round) {
    csv.First();
    for (int i = 1; i <= 1500; ++i) {
      ASSERT_FALSE(csv.Eof());
      csv.Fetch();
      ASSERT_EQ(csv.GetField(0), std::to_string(i));
      ASSERT_EQ(csv.CurrentLine(), i);
      csv.Skip();
    }
  }
  csv.Close();  // while records are still being read ahead
}

TEST_F(CsvAccessTest, RecordSpoiledAfterTheWidthPassFailsAtItsTurn) {
  // The file changes (keeping its length) between the pass that measures it and the one that
  // reads it: the records before the bad one are delivered, then its error comes, naming its
  // line.
  struct Case {
    int bad;
    std::string badLine;
    CodePage codePage;
    std::string message;
  } cases[] = {
      {2500, "2500xx\n", CodePage::k1252,
       " ist keine gültige CSV-Datei: Zeile 2500 hat 1 Felder, erwartet werden 2."},
      {3500, "3500,\xFF\n", CodePage::kUtf8, " ist in Zeile 3500 nicht gültig in UTF-8 kodiert."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    std::string good, spoiled;
    // Each bad line has the 7 bytes of the good line it replaces, so the file keeps its size.
    // Record 2500 falls in the third batch read ahead, record 3500 in the fourth.
    for (int i = 1; i <= 5000; ++i) {
      const std::string line = std::to_string(i) + ",x\n";
      good += line;
      spoiled += i == c.bad ? c.badLine : line;
    }
    TCSVAccess csv;
    const std::string name = Write(good);
    csv.SetFileName(name);
    csv.SetSeparator(',');
    csv.SetQuote('"');
    csv.codePage = c.codePage;
    csv.Initialize(TFieldDescs(2));
    // The file is spoiled only after Initialize measured it, so the error can only come while
    // reading after First.
    testing::WriteFile(name, spoiled);
    int delivered = 0;
    const std::string error = ErrorTextOf<EDataAccess>([&] {
      csv.First();
      while (!csv.Eof()) {
        csv.Fetch();
        ASSERT_EQ(csv.GetField(0), std::to_string(delivered + 1));
        ++delivered;
        csv.Skip();
      }
    });
    // Both kinds deliver every record before the bad one: the short record fails when it is
    // fetched after its split, and the bad UTF-8 fails when Eof peeks at it.
    EXPECT_EQ(delivered, c.bad - 1);
    const std::string quoted = c.codePage == CodePage::kUtf8 ? "Die Datei \"" + name + "\"" : name;
    EXPECT_EQ(error, quoted + c.message);
  }
}

TEST_F(CsvAccessTest, MissingFileAndDescription) {
  TCSVAccess csv;
  csv.SetFileName(dir_.File("fehlt.csv"));
  // A missing file fails before anything is opened and leaves the object inactive.
  EXPECT_EQ(ErrorTextOf<EDataAccess>([&] { csv.Initialize(TFieldDescs(1)); }),
            "Die Datei " + dir_.File("fehlt.csv") + " existiert nicht.");
  EXPECT_FALSE(csv.Active());
  csv.SetSeparator(';');
  csv.SetQuote('"');
  csv.codePage = CodePage::k1252;
  EXPECT_EQ(csv.Description(), "Kommata-getrennte Datei - " + dir_.File("fehlt.csv") +
                                   "\r\nCodepage: Windows (1252) Quote: \" Trenner:;");
}

// Hostile input: every case ends with the values or with a German message naming the file and
// the line, never a crash.
// A bad record anywhere in the width pass, first, at either end of a batch of the reading
// ahead that follows or last, stops it with the error of that record; the same access opens
// the mended file.
TEST_F(CsvAccessTest, WidthPassStopsAtTheFirstBadRecordWhereverItStands) {
  struct Case {
    int bad;
    std::string badLine;
    CodePage codePage;
    std::string message;
  };
  std::vector<Case> cases;
  // Record 1 comes first, 1024 and 1025 lie on either side of the first batch boundary, 2048 ends
  // the second batch and 3000 is the last. With the header row, record i stands on line i + 1.
  for (int bad : {1, 1024, 1025, 2048, 3000}) {
    const std::string n = std::to_string(bad);
    // A bare number is one value short; the UTF-8 variant ends its second value with an incomplete
    // UTF-8 sequence.
    cases.push_back({bad, n + "\n", CodePage::k1252,
                     " ist keine gültige CSV-Datei: Zeile " + std::to_string(bad + 1) +
                         " hat 1 Felder, erwartet werden 2."});
    cases.push_back(
        {bad, n + ",\xC3\n", CodePage::kUtf8,
         " ist in Zeile " + std::to_string(bad + 1) + " nicht gültig in UTF-8 kodiert."});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bad);
    std::string good = "Nr,Name\n", spoiled = good;
    for (int i = 1; i <= 3000; ++i) {
      // i % 37 gives at most 36 x's, the length expected for field 2 after mending.
      const std::string line = std::to_string(i) + "," + std::string(i % 37, 'x') + "\n";
      good += line;
      spoiled += i == c.bad ? c.badLine : line;
    }
    // A second bad record at the end: only the first may be named.
    spoiled += c.badLine;
    const std::string name = Write(spoiled);
    TCSVAccess csv;
    csv.SetFileName(name);
    csv.SetSeparator(',');
    csv.SetQuote('"');
    csv.SetHeader(true);
    csv.codePage = c.codePage;
    // The file is small enough to be measured whole, so the width pass itself must stop at the
    // first bad record, despite the second one appended at the end.
    const std::string error = ErrorTextOf<EDataAccess>([&] { csv.Initialize(TFieldDescs(2)); });
    const std::string quoted = c.codePage == CodePage::kUtf8 ? "Die Datei \"" + name + "\"" : name;
    EXPECT_EQ(error, quoted + c.message);
    // The failed Initialize left the object inactive, so the same object takes the mended file and
    // counts 3000 records, without the header.
    testing::WriteFile(name, good);
    csv.Initialize(TFieldDescs(2));
    EXPECT_EQ(csv.RecordCount(), 3000);
    EXPECT_EQ(csv.GetFieldDesc(1).length, 36);
  }
}

// A large file is measured in two halves on two cores: what a value in either half, a quoted
// value across the middle, a bad record in either half, a byte-order mark and a header give is
// what measuring it in one go gives (the file's own make-up is the oracle).
TEST_F(CsvAccessTest, ALargeFileMeasuredInHalvesGivesWhatTheWholeGives) {
  // About 30 bytes per record give a file above 9 MiB, checked below, so the halves are tried
  // wherever two cores exist.
  constexpr int kRecords = 300000;  // about 9 MB, above the size from which halves are measured
  struct Case {
    const char* what;
    int wide;      // the record (from 1) with the widest value of field 2
    int spanning;  // the record whose quoted value holds line breaks across the middle
    int bad;       // the record with one value too few
    bool bom, crlf;
  };
  const Case cases[] = {
      {"widest value in the second half", kRecords * 3 / 4, 0, 0, false, false},
      {"widest value in the first half", 7, 0, 0, true, true},
      {"quoted value across the middle", kRecords - 5, kRecords / 2, 0, false, false},
      {"bad record in the second half", 3, 0, kRecords * 2 / 3, false, true},
      {"bad record in the first half", 3, 0, kRecords / 3, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string end = c.crlf ? "\r\n" : "\n";
    std::string bytes = c.bom ? "\xEF\xBB\xBFNr;Name" + end : "Nr;Name" + end;
    int line = 1, badLine = 0;
    for (int i = 1; i <= kRecords; ++i) {
      ++line;
      std::string name = "Nachname " + std::to_string(i % 1000) + " von Rechenberg";
      // 77 characters outrun the usual name of at most 27.
      if (i == c.wide) name = std::string(77, 'W');
      // The quoted value of 3000 lines is meant to hold the byte middle, so that the cut falls
      // inside it. line moves on by 3000 to keep the line numbers of later records true.
      if (i == c.spanning) {
        name = "\"";
        for (int k = 0; k < 3000; ++k) name += "Zeile " + std::to_string(k) + end;
        name += "\"";
        line += 3000;
      }
      // A record of only its number is one value short; badLine is the file line it stands on, the
      // header line counted.
      if (i == c.bad) {
        badLine = line;
        bytes += std::to_string(i) + end;
        continue;
      }
      bytes += std::to_string(i) + ";" + name + end;
    }
    ASSERT_GT(bytes.size(), 9u << 20);
    TCSVAccess csv;
    csv.SetFileName(Write(bytes));
    csv.SetSeparator(';');
    csv.SetQuote('"');
    csv.SetHeader(true);
    csv.codePage = CodePage::kUtf8;
    // A bad record in either half must be named as the whole-file pass names it, by its line in
    // the file rather than its line within a half.
    if (c.bad != 0) {
      EXPECT_EQ(ErrorTextOf<EDataAccess>([&] { csv.Initialize(TFieldDescs(2)); }),
                dir_.File("daten.csv") + " ist keine gültige CSV-Datei: Zeile " +
                    std::to_string(badLine) + " hat 1 Felder, erwartet werden 2.");
      continue;
    }
    csv.Initialize(TFieldDescs(2));
    EXPECT_EQ(csv.RecordCount(), kRecords);
    EXPECT_EQ(csv.GetFieldDesc(0).length, 6);
    // The value of 3000 lines is expected to reach the cap, so field 2 gets kMaxFieldWidth;
    // otherwise the 77 W's decide the width.
    EXPECT_EQ(csv.GetFieldDesc(1).length, c.spanning != 0 ? kMaxFieldWidth : 77);
  }
}

TEST_F(CsvAccessTest, HostileFiles) {
  const std::string name = dir_.File("daten.csv");
  // The one-megabyte value must come through whole; only measured widths are capped.
  const std::string megabyte(1 << 20, 'x');
  std::string wide = "k0", wideRow = "v0";
  for (int i = 1; i < 10000; ++i) {
    wide += ";k" + std::to_string(i);
    wideRow += ";v" + std::to_string(i);
  }
  struct Case {
    const char* what;
    std::string bytes;
    std::size_t fields;
    Rows rows;
    std::string error;
    CodePage cp = CodePage::k1252;
  };
  const Case cases[] = {
      {"separator in quotes", "a;b\n\"x;y\";z\n", 2, {{"x;y", "z"}}, ""},
      {"quotes in quotes", "a;b\n\"er sagt \"\"ja\"\"\";z\n", 2, {{"er sagt \"ja\"", "z"}}, ""},
      {"line break in quotes",
       "a;b\n\"Zeile 1\nZeile 2\";z\r\nu;v\n",
       2,
       {{"Zeile 1\nZeile 2", "z"}, {"u", "v"}},
       ""},
      {"CR LF in quotes", "a;b\r\n\"1\r\n\r\n2\";z\r\n", 2, {{"1\r\n\r\n2", "z"}}, ""},
      {"no final line break", "a;b\nx;y", 2, {{"x", "y"}}, ""},
      {"carriage returns only", "a;b\rx;y\ru;v", 2, {{"x", "y"}, {"u", "v"}}, ""},
      {"empty lines", "a;b\n\n\nx;y\n\n", 2, {{"x", "y"}}, ""},
      {"byte-order mark",
       "\xEF\xBB\xBF"
       "a;b\nx;\xC3\xBC\n",
       2,
       {{"x", "\xC3\xBC"}},
       ""},
      {"stray quote inside a value", "a;b\n12\" Zoll;y\n", 2, {{"12\" Zoll", "y"}}, ""},
      {"text after a closing quote", "a;b\n\"ab\"c;y\n", 2, {{"abc", "y"}}, ""},
      {"empty trailing values", "a;b\nx;y;;\n", 2, {{"x", "y"}}, ""},
      {"line of one megabyte", "a;b\n" + megabyte + ";y\n", 2, {{megabyte, "y"}}, ""},
      {"ten thousand columns", wide + "\n" + wideRow + "\n", 10000, {}, ""},
      {"zero byte",
       std::string("a;b\nx\0;y\n", 9),
       2,
       {},
       "Die Datei \"" + name + "\" enthält in Zeile 2 ein Nullbyte; sie ist keine Textdatei."},
      {"invalid UTF-8 after a byte-order mark",
       "\xEF\xBB\xBF"
       "a;b\nx;\xFC\n",
       2,
       {},
       "Die Datei \"" + name + "\" ist in Zeile 2 nicht gültig in UTF-8 kodiert."},
      {"invalid UTF-8 read as UTF-8",
       "a;b\nx;y\nx;\xC3\n",
       2,
       {},
       "Die Datei \"" + name + "\" ist in Zeile 3 nicht gültig in UTF-8 kodiert.",
       CodePage::kUtf8},
      {"UTF-16",
       std::string("\xFF\xFE"
                   "a\0;\0b\0",
                   8),
       2,
       {},
       "Die Datei \"" + name +
           "\" ist in UTF-16 gespeichert. Bitte speichern Sie sie als UTF-8 "
           "oder Windows-1252."},
      {"line longer than 16 MB",
       "a;b\n" + std::string((16 << 20) + 1, 'x') + "\n",
       2,
       {},
       "Die Datei \"" + name +
           "\" hat in Zeile 2 mehr als 16777216 Zeichen; sie ist wohl keine "
           "Textdatei."},
      {"quote never closed",
       "a;b\n\"x;y\nu;v\n",
       2,
       {},
       name + " ist keine gültige CSV-Datei: das Anführungszeichen des Datensatzes in Zeile 2 "
              "wird nicht geschlossen."},
      {"too few values",
       "a;b;c\nx;y;z\nx;y\n",
       3,
       {},
       name + " ist keine gültige CSV-Datei: Zeile 3 hat 2 Felder, erwartet werden 3."},
      {"too many values",
       "a;b\n\"x\ny\";y;z\n",
       2,
       {},
       name + " ist keine gültige CSV-Datei: Zeile 2 hat 3 Felder, erwartet werden 2."},
      {"empty file", "", 2, {}, "Die Datei \"" + name + "\" enthält keine Datensätze."},
      {"header only",
       "a;b\r\n",
       2,
       {},
       "Die Datei \"" + name + "\" enthält nur die Kopfzeile und keine Datensätze."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Rows rows;
    // An empty error text stands for a run without error, which is what the cases with rows
    // expect.
    const std::string error = ErrorTextOf<EDataAccess>(
        [&] { rows = ReadAll(c.bytes, c.fields, ';', /*header=*/true, /*strict=*/true, c.cp); });
    EXPECT_EQ(error, c.error);
    if (!c.error.empty()) continue;
    // Ten thousand columns are checked by size and by the last value rather than spelled out in
    // rows.
    if (c.fields == 10000) {
      ASSERT_EQ(rows.size(), 1u);
      ASSERT_EQ(rows[0].size(), 10000u);
      EXPECT_EQ(rows[0][9999], "v9999");
    } else {
      EXPECT_EQ(rows, c.rows);
    }
  }
}

TEST_F(CsvAccessTest, WidthsCountEngineCharactersAndStopAtTheWidestField) {
  TCSVAccess csv;
  csv.SetFileName(
      Write("\xEF\xBB\xBF"
            "a;b\n\xC3\xBC\xC3\xBC;\xE2\x82\xAC\n;" +
            std::string(300, 'y') + "\n"));
  csv.SetSeparator(';');
  csv.SetQuote('"');
  csv.SetHeader(true);
  // No code page is set here; the byte-order mark alone makes Initialize read as UTF-8, as checked
  // just after.
  csv.Initialize(TFieldDescs(2));
  EXPECT_EQ(csv.codePage, CodePage::kUtf8);
  EXPECT_EQ(csv.GetFieldDesc(0).length, 2);               // two characters, four bytes
  EXPECT_EQ(csv.GetFieldDesc(1).length, kMaxFieldWidth);  // "EUR", then 300 characters
  EXPECT_EQ(csv.RecordCount(), 2);
}

TEST_F(CsvAccessTest, ColumnNamesComeFromTheFirstRecord) {
  TCSVAccess csv;
  csv.SetFileName(
      Write("\xEF\xBB\xBF\"Stra\xC3\x9F"
            "e\";PLZ;\"Ort\nTeil\"\nx;y;z\n"));
  csv.SetSeparator(';');
  csv.SetQuote('"');
  // ColumnNames works on an object never initialised, unquotes the values and keeps the line break
  // inside the quoted third name.
  EXPECT_EQ(csv.ColumnNames(), (std::vector<std::string>{"Stra\xC3\x9F"
                                                         "e",
                                                         "PLZ", "Ort\nTeil"}));
  // Reading the names already switched codePage because of the byte-order mark.
  EXPECT_EQ(csv.codePage, CodePage::kUtf8);
  csv.SetFileName(Write(""));
  EXPECT_EQ(ErrorTextOf<EDataAccess>([&] { csv.ColumnNames(); }),
            "Die Datei \"" + dir_.File("daten.csv") + "\" ist leer.");
}

TEST(CsvQuoteStateTest, FollowsTheQuotingOfAnyTextFedInAnyPieces) {
  // The quoting character by character, as the format defines it: a quote opens a value only at
  // its start, a doubled quote inside stays inside, a separator ends an unquoted value.
  enum { kStart, kUnquoted, kQuoted, kQuoteInQuoted };
  // The reference keeps four states. kQuoteInQuoted goes through the last branch, so another quote
  // reopens the quoted value, a separator ends the field, and any other character continues it
  // unquoted. A line feed is an ordinary character here, and Open() must match kQuoted alone.
  const auto reference = [](int state, std::string_view text, char separator, char quote) {
    for (char c : text) {
      if (state == kQuoted) {
        state = c == quote ? kQuoteInQuoted : kQuoted;
      } else if (state == kUnquoted) {
        state = c == separator ? kStart : kUnquoted;
      } else {
        state = c == quote ? kQuoted : c == separator ? kStart : kUnquoted;
      }
    }
    return state;
  };
  // A fixed seed repeats the same 3000 random texts of up to 11 characters in every run.
  std::mt19937 rng(20261212);
  const char alphabet[] = {'a', 'b', ';', '"', ' ', '\n'};
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 12, ' ');
    for (char& c : text) c = alphabet[rng() % 6];
    TCsvQuoteState state(';', '"');
    int expected = kStart;
    // In pieces of any size, some empty.
    for (std::size_t at = 0; at <= text.size();) {
      const std::size_t size = std::min<std::size_t>(rng() % 4, text.size() - at);
      const std::string_view piece = std::string_view(text).substr(at, size);
      state.Feed(piece);
      expected = reference(expected, piece, ';', '"');
      ASSERT_EQ(state.Open(), expected == kQuoted) << "\"" << text << "\" up to " << at + size;
      at += size == 0 ? 1 : size;
    }
    // A quote behind the text opens a value only at the start of a field.
    TCsvQuoteState probe = state;
    probe.Feed("\"");
    ASSERT_EQ(probe.Open(), reference(expected, "\"", ';', '"') == kQuoted) << "\"" << text << "\"";
  }
}

TEST(CsvSplitTest, ValuesOfTheRecordBeforeNeverLeakIntoTheNext) {
  // The value strings are reused from record to record.
  struct Case {
    std::string record;
    std::vector<std::string> values;
  } cases[] = {
      {"eins,zwei,drei,vier", {"eins", "zwei", "drei", "vier"}},
      {"x", {"x"}},
      {",", {"", ""}},
      {"\"a,b\",,\"c\"\"d\"", {"a,b", "", "c\"d"}},
      {"\"\",z", {"", "z"}},
      {"ein sehr langer Wert, der nicht in den kleinen Puffer passt,k",
       {"ein sehr langer Wert", " der nicht in den kleinen Puffer passt", "k"}},
      {"", {""}},
  };
  // One values vector serves every case, so a shorter record after a longer one must leave exactly
  // its own values.
  std::vector<std::string> values;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    SplitCsvRecord(c.record, ',', '"', values);
    EXPECT_EQ(values, c.values);
  }
}

TEST(CsvSeparatorTest, GuessesTheSeparatorFromTheFirstRecords) {
  TempDir dir;
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<char> separator;
  };
  // A comma inside quotes does not count toward a separator. In "consistent count wins", commas
  // appear 1, 1 and 0 times per line and semicolons 1, 1 and 1 times, so ';' wins. No separator at
  // all, or no text, gives nullopt.
  const Case cases[] = {
      {"semicolons", "Name;Ort\nMeier;Bonn\n", ';'},
      {"commas", "Name,Ort,PLZ\nMeier,Bonn,53111\n", ','},
      {"tabs", "Name\tOrt\nMeier\tBonn\n", '\t'},
      {"pipes", "Name|Ort\nMeier|Bonn\n", '|'},
      {"comma inside quotes", "Name;Ort\n\"Meier, Hans\";Bonn\n", ';'},
      {"consistent count wins", "a,b;c\nx,y;z\nx;y\n", ';'},
      {"one column", "Name\nMeier\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFile(dir.File("x.csv"), c.bytes);
    EXPECT_EQ(DetectCsvSeparator(dir.File("x.csv"), '"'), c.separator);
  }
}

}  // namespace
}  // namespace vld
