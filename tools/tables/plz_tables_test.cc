// The shipped postal-code mappings (GERMANY5/4/3.PLZ of this build) against their source, the
// GeoNames list in tables/sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "matching/plz.h"
#include "tools/tables/plz_builder.h"
#include "tools/tables/product_tables.h"

namespace vld::tables {
namespace {

using testing::TablesFolder;
using testing::TablesSourceFolder;

const PostalPlaces& Source() {
  static const PostalPlaces places =
      ReadGeoNamesFile(TablesSourceFolder() + "/sources/plz_de_geonames.csv");
  return places;
}

TPlzMapping Shipped(int digits) {
  const std::string name = "GERMANY" + std::to_string(digits) + ".PLZ";
  return LoadPlzMapping(TablesFolder() + "/" + name, name, digits);
}

class PlzTablesTest : public ::testing::TestWithParam<int> {};

TEST_P(PlzTablesTest, RepresentativesAreCodesInUseAndMapToThemselves) {
  const int digits = GetParam();
  const TPlzMapping m = Shipped(digits);
  const std::int32_t divisor = PowerOfTen(5 - digits);
  std::set<std::int32_t> in_use;
  for (const auto& [code, places] : Source()) in_use.insert(code / divisor);
  for (std::int32_t k = 0; k < PowerOfTen(digits); ++k) {
    const std::int32_t rep = m.Map(k);
    ASSERT_TRUE(in_use.count(rep)) << k << " -> " << rep;
    ASSERT_EQ(m.Map(rep), rep) << k;
  }
}

// The codes in use that the five-digit mapping puts onto each representative.
std::map<std::int32_t, std::set<std::int32_t>> CodesOfRepresentative(const TPlzMapping& m5) {
  std::map<std::int32_t, std::set<std::int32_t>> codes;
  for (const auto& entry : Source()) codes[m5.Map(entry.first)].insert(entry.first);
  return codes;
}

// In the five-digit mapping a representative stands for a town of at most kLargeCityCodes codes,
// or for one delivery area of a large city: codes that share their first three digits. (A code
// of fewer digits covers codes of several towns.)
TEST(PlzTablesTest, AClassIsATownOrOneDeliveryAreaOfALargeCity) {
  int areas = 0;
  for (const auto& [rep, codes] : CodesOfRepresentative(Shipped(5))) {
    if (static_cast<std::int32_t>(codes.size()) <= kLargeCityCodes) continue;
    ++areas;
    EXPECT_EQ(*codes.begin() / 100, *codes.rbegin() / 100) << rep << ": " << codes.size();
  }
  EXPECT_GT(areas, 0);
}

// Codes of one place share their representative; only a large city's places are parted, and
// only between delivery areas.
TEST_P(PlzTablesTest, CodesServingOnePlaceShareTheirRepresentative) {
  const int digits = GetParam();
  const TPlzMapping m = Shipped(digits);
  std::map<std::string, std::set<std::int32_t>> codes_of_place;
  for (const auto& [code, places] : Source()) {
    for (const std::string& place : places) codes_of_place[place].insert(code);
  }
  // The towns: codes linked through the places they serve, each code labelled with the smallest
  // code of its town by passing labels along the places until nothing changes.
  std::map<std::int32_t, std::int32_t> town;
  for (const auto& entry : Source()) town[entry.first] = entry.first;
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [place, codes] : codes_of_place) {
      std::int32_t least = town[*codes.begin()];
      for (std::int32_t code : codes) least = std::min(least, town[code]);
      for (std::int32_t code : codes) {
        if (town[code] != least) town[code] = least, changed = true;
      }
    }
  }
  std::map<std::int32_t, std::int32_t> town_size;
  for (const auto& entry : town) ++town_size[entry.second];
  int parted = 0;
  for (const auto& [place, codes] : codes_of_place) {
    std::map<std::int32_t, std::int32_t> rep_of_area;
    std::set<std::int32_t> reps;
    for (std::int32_t code : codes) {
      const std::int32_t rep = m.Map(code / PowerOfTen(5 - digits));
      const auto [it, fresh] = rep_of_area.emplace(code / 100, rep);
      ASSERT_EQ(it->second, rep) << place << " " << code;
      reps.insert(rep);
    }
    if (reps.size() == 1) continue;
    ++parted;
    EXPECT_GT(town_size[town[*codes.begin()]], kLargeCityCodes) << place;
  }
  EXPECT_GT(parted, 0);  // the large cities are parted by delivery area
}

INSTANTIATE_TEST_SUITE_P(Digits, PlzTablesTest, ::testing::Values(5, 4, 3));

TEST(PlzTablesTest, UnusedFiveDigitCodeGoesWhereItsNearestNeighbourInTheRegionGoes) {
  const TPlzMapping m = Shipped(5);
  std::set<std::int32_t> in_use;
  for (const auto& [code, places] : Source()) in_use.insert(code);
  for (std::int32_t k = 0; k < 100000; ++k) {
    if (in_use.count(k)) continue;
    const std::int32_t low = k - k % 100, high = low + 99;
    std::int32_t nearest = -1;
    const auto above = in_use.lower_bound(k);
    if (above != in_use.begin() && *std::prev(above) >= low) nearest = *std::prev(above);
    if (above != in_use.end() && *above <= high && (nearest < 0 || *above - k < k - nearest)) {
      nearest = *above;
    }
    if (nearest < 0) continue;  // the region has no code in use
    ASSERT_EQ(m.Map(k), m.Map(nearest)) << k;
  }
}

TEST(PlzTablesTest, KnownCities) {
  const TPlzMapping m5 = Shipped(5);
  struct Case {
    std::int32_t code, rep;
  } cases[] = {
      {10115, 10115}, {10179, 10115}, {10243, 10243}, {14199, 14109},  // Berlin by area
      {22769, 22761}, {20095, 20038},                                  // Hamburg
      {81929, 81925},                                                  // München
  };
  for (const Case& c : cases) EXPECT_EQ(m5.Map(c.code), c.rep) << c.code;
  EXPECT_EQ(Shipped(4).Map(1419), 1410);
  EXPECT_EQ(Shipped(4).Map(1017), 1011);
  EXPECT_EQ(Shipped(3).Map(141), 141);
}

TEST(PlzTablesTest, AttributionTravelsWithTheTables) {
  std::ifstream in(TablesFolder() + "/ATTRIBUTION.txt");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(
      text.find("Postal code data: GeoNames (https://www.geonames.org/), licensed under CC BY "
                "4.0; converted to CSV by zauberware "
                "(https://github.com/zauberware/postal-codes-json-xml-csv)."),
      std::string::npos);
}

}  // namespace
}  // namespace vld::tables
