/*
 * Tests the postal-code builder through its three entry points: ReadGeoNamesCsv turns CSV text
 * into a map from five-digit code to its places, Representatives applies the linking and
 * nearest-code rules to that map, and BuildPlzMapping turns the representatives into offsets of a
 * fixed bit width. Most tests build a small map with Places and check the representative of chosen
 * codes, both in use and unused. The last test decodes the encoded mapping with TPlzMapping and
 * checks every lookup.
 */
#include "tools/tables/plz_builder.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace vld::tables {
namespace {

const char* kHeader = "country_code,zipcode,place,community_code\n";

// Prepends kHeader so that a test lists only data rows; "p.csv" is the file name that error
// messages carry.
PostalPlaces Places(const std::string& rows) { return ReadGeoNamesCsv(kHeader + rows, "p.csv"); }

TEST(PlzBuilderTest, ReadsQuotedFieldsAndLineEnds) {
  // The checks show that a place is stored as name, a '\x1f' byte, then the community key. Quoted
  // fields, doubled quotes, a newline inside quotes and CRLF line ends are accepted, and the empty
  // line adds nothing.
  const PostalPlaces p = ReadGeoNamesCsv(
      "country_code,zipcode,place,community_code\r\n"
      "DE,01945,\"Tettau, Ort\",12066\r\n"
      "DE,\"01945\",\"Der \"\"Hof\"\"\nzwei Zeilen\",12066\n"
      "\n"
      "DE,99998,Weira,\n",
      "p.csv");
  // Only 01945 (key 1945, the leading zero lost as an integer) and 99998 are present.
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(p.at(1945).size(), 2u);
  EXPECT_TRUE(p.at(1945).count(std::string("Der \"Hof\"\nzwei Zeilen") + '\x1f' + "12066"));
  EXPECT_TRUE(p.at(99998).count(std::string("Weira") + '\x1f'));
}

TEST(PlzBuilderTest, MalformedCsvIsAGermanErrorWithLine) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"zipcode,place\n01945,Tettau\n", "p.csv: Die Spalte \"community_code\" fehlt."},
      {std::string(kHeader) + "DE,01945,Tettau,12066\nDE,01946,X\n",
       "p.csv, Zeile 3: Die Zeile hat 3 statt 4 Felder."},
      {std::string(kHeader) + "DE,1945,Tettau,12066\n",
       "p.csv, Zeile 2: Die Postleitzahl \"1945\" hat nicht genau fünf Ziffern."},
      {std::string(kHeader) + "DE,0194A,Tettau,12066\n",
       "p.csv, Zeile 2: Die Postleitzahl \"0194A\" hat nicht genau fünf Ziffern."},
      {std::string(kHeader) + "DE,01945,\"Tettau,12066\n",
       "p.csv, Zeile 2: Ein Anführungszeichen wird nicht geschlossen."},
      {kHeader, "p.csv: Die Datei enthält keine Postleitzahl."},
      {"", "p.csv: Die Datei enthält keine Postleitzahl."},
  };
  // ADD_FAILURE records a missing throw but lets the remaining cases run.
  for (const Case& c : cases) {
    try {
      ReadGeoNamesCsv(c.text, "p.csv");
      ADD_FAILURE() << "no error: " << c.message;
    } catch (const EUserError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// 12390 and 12345 share no place, but (Bedorf,1) links 12390 to 12350 and (Adorf,1) links 12350 to
// 12345. For unused 12348, 12350 is 2 away and 12345 is 3 away. No code in use begins with 4, so
// 49999 falls to the nearest overall, 50000.
TEST(PlzBuilderTest, CodesOfOnePlaceMeetAtTheSmallestAndUnusedCodesFollowTheNearest) {
  const PostalPlaces p = Places(
      "DE,12345,Adorf,1\n"
      "DE,12350,Adorf,1\n"  // same place: joins 12345
      "DE,12350,Bedorf,1\n"
      "DE,12390,Bedorf,1\n"  // linked to 12345 through 12350
      "DE,12399,Adorf,2\n"   // same name, other community: a place of its own
      "DE,50000,Cedorf,3\n");
  const std::vector<std::int32_t> rep = Representatives(p, 5);
  struct Case {
    std::int32_t code, rep;
  } cases[] = {
      {12345, 12345}, {12350, 12345}, {12390, 12345},
      {12399, 12399}, {12347, 12345},  // unused: nearest 12345 (2 away)
      {12348, 12345},                  // unused: nearest 12350, whose group meets at 12345
      {12396, 12399},                  // unused: nearest 12399
      {12300, 12345},                  // first three digits shared with 12345
      {12400, 12399},                  // no code in use in 124xx: nearest sharing "12"
      {49999, 50000},  // no code in use in 499xx or 49xxx: nearest sharing "4"? none; overall
      {0, 12345},      // nearest overall
      {99999, 50000},
  };
  // Representatives returns one entry per code 0..99999, so the code is the index.
  for (const Case& c : cases) EXPECT_EQ(rep[static_cast<std::size_t>(c.code)], c.rep) << c.code;
}

// Through Eimsbuettel and Wandsbek the Hamburg group holds six five-digit codes. With the limit 5
// it splits by first three digits: 200xx meets at 20095, 220xx at 22041, and 201xx and 227xx each
// stand alone.
TEST(PlzBuilderTest, ALargeCityIsLinkedByDeliveryArea) {
  const PostalPlaces p = Places(
      "DE,20095,Hamburg,2\n"
      "DE,20099,Hamburg,2\n"
      "DE,22041,Hamburg,2\n"
      "DE,20144,Hamburg,2\n"
      "DE,20144,Hamburg Eimsbuettel,2\n"
      "DE,22769,Hamburg Eimsbuettel,2\n"  // in the city through the district
      "DE,22041,Hamburg Wandsbek,2\n"
      "DE,22043,Hamburg Wandsbek,2\n"
      "DE,24850,Dorf,5\n"
      "DE,24960,Dorf,5\n"  // a town of two codes: one class across areas
      "DE,24969,Weiler,5\n");
  struct Case {
    std::int32_t code, rep;
  };
  // Six codes: more than five make a large city.
  const std::vector<std::int32_t> split = Representatives(p, 5, 5);
  for (const Case& c : {Case{20095, 20095}, Case{20099, 20095}, Case{20144, 20144},
                        Case{22041, 22041}, Case{22043, 22041}, Case{22769, 22769},
                        Case{24960, 24850}, Case{24969, 24969}, Case{20100, 20144}}) {
    EXPECT_EQ(split[static_cast<std::size_t>(c.code)], c.rep) << c.code;
  }
  // Six codes do not exceed 6, so the whole group meets at its smallest code.
  const std::vector<std::int32_t> whole = Representatives(p, 5, 6);  // not large
  for (std::int32_t code : {20099, 20144, 22041, 22043, 22769}) {
    EXPECT_EQ(whole[static_cast<std::size_t>(code)], 20095) << code;
  }
  // The city is still large here because its five-digit codes are counted. Its four-digit codes
  // 2009, 2014, 2204 and 2276 differ in their first three digits, so each stays alone, while Dorf
  // links 2496 to 2485.
  const std::vector<std::int32_t> four = Representatives(p, 4, 5);
  EXPECT_EQ(four[2009], 2009);
  EXPECT_EQ(four[2014], 2014);
  EXPECT_EQ(four[2204], 2204);
  EXPECT_EQ(four[2496], 2485);
  const std::vector<std::int32_t> three = Representatives(p, 3, 5);
  EXPECT_EQ(three[200], 200);
  EXPECT_EQ(three[201], 201);
  EXPECT_EQ(three[227], 227);
}

TEST(PlzBuilderTest, TieGoesToTheLowerCode) {
  // 12345 is 5 from both codes in use; 12346 is 4 from 12350 and 6 from 12340.
  const std::vector<std::int32_t> rep = Representatives(Places("DE,12340,A,1\nDE,12350,B,1\n"), 5);
  EXPECT_EQ(rep[12345], 12340);
  EXPECT_EQ(rep[12346], 12350);
}

TEST(PlzBuilderTest, ShorterCodesAreTheLeadingDigits) {
  const PostalPlaces p = Places(
      "DE,34117,Kassel,1\n"
      "DE,34134,Kassel,1\n"
      "DE,34260,Kaufungen,2\n");
  const std::vector<std::int32_t> four = Representatives(p, 4);
  EXPECT_EQ(four[3411], 3411);
  EXPECT_EQ(four[3413], 3411);  // Kassel again
  EXPECT_EQ(four[3426], 3426);
  // Unused 3420 shares "34" with codes in use; 3426 is 6 away and 3413 is 7 away.
  EXPECT_EQ(four[3412], 3411);  // unused, nearest 3411 (tie with 3413: the lower)
  EXPECT_EQ(four[3420], 3426);  // unused, nearest in 34xx is 3426
  const std::vector<std::int32_t> three = Representatives(p, 3);
  EXPECT_EQ(three[341], 341);
  EXPECT_EQ(three[342], 342);
  // No three-digit code in use begins with 34, so 349 takes the nearest sharing "3", which is 342.
  EXPECT_EQ(three[349], 342);
}

TEST(PlzBuilderTest, MappingUsesTheSmallestWidthThatHoldsEveryOffset) {
  const PlzMappingContents m = BuildPlzMapping(Places("DE,00500,A,1\n"), 3);
  // Codes 000..999 all map to 005: offsets from +5 to -994 need 11 bits.
  EXPECT_EQ(m.bits, 11);
  EXPECT_EQ(m.offsets[0], 5);
  EXPECT_EQ(m.offsets[999], -994);
  const TPlzMapping loaded = [&] {
    // Both SizeOk and LoadData must succeed before Map is used; the lambda lets the result stay
    // const.
    TPlzMapping l = TPlzMapping::FromImage(m.Encode());
    EXPECT_TRUE(l.SizeOk() && l.LoadData());
    return l;
  }();
  for (std::int32_t k = 0; k < 1000; ++k) ASSERT_EQ(loaded.Map(k), 5);
}

}  // namespace
}  // namespace vld::tables
