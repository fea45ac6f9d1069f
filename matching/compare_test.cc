#include "matching/compare.h"

// The counting operator new at the end of this file hands out malloc'ed memory.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <numeric>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/runtime/heap.h"
#include "matching/match_derive.h"
#include "platform/test_support.h"

namespace vld {

void PrintTo(const TTokenCounts& c, std::ostream* os) { *os << "(" << c.a << ", " << c.b << ")"; }

namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::FatalTextOf;

// Allocations through operator new while gCounting is set (see the replacement at the end).
std::atomic<bool> gCounting{false};
std::atomic<int> gAllocations{0};

// Match records for the tests, written by hand in the match key format of key building:
//
//   bytes 0..3   stand-in for the input record and its class key (never read by the comparison)
//   bytes 4..    one u16 per component of the component list, little-endian: the distance from
//                the record's first byte to the component's count byte
//   then the match key, the components in list order:
//     empty        0
//     Normal       n (the number of tokens), then per token: with "Vornamen benutzen" its
//                  identifier in 3 bytes (little-endian), then the token as a short string
//                  (length byte, characters); an abbreviation keeps its trailing "." (H. is the
//                  two characters 'H' and '.')
//     Text         1, then the value as a short string (Postfach the same)
//     Hausnummer   1, 6, then from, to and the digit set of `from` (u16 each, little-endian)
// The record ends with its match key, as key building sends it on (its used length).
constexpr int kHeader = 4;

class Key {
 public:
  explicit Key(int components) : components_(components) {
    bytes_.assign(static_cast<std::size_t>(kHeader + 2 * components), 0xEE);
  }
  Key& Empty() {
    Begin();
    bytes_.push_back(0);
    return *this;
  }
  Key& Tokens(std::vector<std::string> tokens) {
    Begin();
    bytes_.push_back(static_cast<std::uint8_t>(tokens.size()));
    for (const std::string& t : tokens) ShortString(t);
    return *this;
  }
  // A Normal component with "Vornamen benutzen": (identifier, token) pairs.
  Key& Names(std::vector<std::pair<std::uint32_t, std::string>> tokens) {
    Begin();
    bytes_.push_back(static_cast<std::uint8_t>(tokens.size()));
    for (const auto& [id, t] : tokens) {
      for (int i = 0; i < 3; ++i) bytes_.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
      ShortString(t);
    }
    return *this;
  }
  Key& Text(const std::string& value) {
    Begin();
    bytes_.push_back(1);
    ShortString(value);
    return *this;
  }
  Key& House(int from, int to) {
    Begin();
    int digits = 0;
    for (int n = from; n > 0; n /= 10) digits |= 1 << (n % 10);
    bytes_.insert(bytes_.end(), {1, 6});
    for (int v : {from, to, digits}) {
      bytes_.push_back(static_cast<std::uint8_t>(v));
      bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    return *this;
  }
  // A component written byte by byte (damaged keys).
  Key& Raw(std::vector<int> bytes) {
    Begin();
    for (int b : bytes) bytes_.push_back(static_cast<std::uint8_t>(b));
    return *this;
  }
  Bytes Done() const {
    EXPECT_EQ(written_, components_) << "every component of the list needs a value";
    return bytes_;
  }

 private:
  void Begin() {
    const std::size_t at = static_cast<std::size_t>(kHeader + 2 * written_);
    bytes_[at] = static_cast<std::uint8_t>(bytes_.size());
    bytes_[at + 1] = static_cast<std::uint8_t>(bytes_.size() >> 8);
    ++written_;
  }
  void ShortString(const std::string& s) {
    bytes_.push_back(static_cast<std::uint8_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
  }

  int components_;
  int written_ = 0;
  Bytes bytes_;
};

// Identifier map of the tests: identifier -> group, and pairs of related identifiers.
class FakeIdentifierMap : public TIdentifierMap {
 public:
  std::int32_t Group(std::uint32_t id) const override {
    const auto it = groups.find(id);
    return it == groups.end() ? 0 : it->second;
  }
  bool Related(std::uint32_t a, std::uint32_t b) const override {
    return related.count({a, b}) != 0 || related.count({b, a}) != 0;
  }
  std::map<std::uint32_t, std::int32_t> groups;
  std::set<std::pair<std::uint32_t, std::uint32_t>> related;
};

TComponentEntry NormalC(int base, int relative = 0, int absolute = 0) {
  TComponentEntry c;
  c.kind = ComponentKind::kNormal;
  c.base = static_cast<std::uint16_t>(base);
  c.relative = static_cast<std::uint16_t>(relative);
  c.absolute = static_cast<std::uint16_t>(absolute);
  c.upperLimit = 0;  // unbounded
  c.wordHurdle = 1;
  return c;
}
TComponentEntry TextC(int points, ComponentKind kind = ComponentKind::kText) {
  TComponentEntry c;
  c.kind = kind;
  c.base = static_cast<std::uint16_t>(points);
  return c;
}
TComponentEntry HouseC(int delta, int schwach, int stark, int quer) {
  TComponentEntry c;
  c.kind = ComponentKind::kHausnummer;
  c.wordHurdle = static_cast<std::uint16_t>(delta);
  c.base = static_cast<std::uint16_t>(schwach);
  c.relative = static_cast<std::uint16_t>(stark);
  c.absolute = static_cast<std::uint16_t>(quer);
  return c;
}
TComponentEntry WithBonus(TComponentEntry c, int priority, int bonus0, int bonus1, int bonus2 = 0) {
  c.bonusPriority = static_cast<std::int16_t>(priority);
  c.bonus0 = static_cast<std::uint16_t>(bonus0);
  c.bonus1 = static_cast<std::uint16_t>(bonus1);
  c.bonus2 = static_cast<std::uint16_t>(bonus2);
  return c;
}
TComponentEntry Replicating(TComponentEntry c) {
  c.replicate = true;
  return c;
}

struct Outcome {
  int verdict = -99;
  int score = -99;
  bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "verdict " << o.verdict << ", score " << o.score;
}

struct Options {
  int threshold = 100;
  int firstError = 4;
  int furtherError = 3;
  int minimumPoints = 0;
  bool optimise = false;
};

// The record as a buffer of exactly its size, so that the sanitizer build sees every read
// beyond it.
class ExactBuffer {
 public:
  explicit ExactBuffer(const Bytes& b, std::size_t size)
      : data_(new std::uint8_t[std::max<std::size_t>(size, 1)]), size_(size) {
    std::copy_n(b.begin(), size, data_.get());
  }
  explicit ExactBuffer(const Bytes& b) : ExactBuffer(b, b.size()) {}
  std::span<const std::uint8_t> Span() const { return {data_.get(), size_}; }

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_;
};

class CompareTest : public ::testing::Test {
 protected:
  CompareTest() { std::iota(table_.begin(), table_.end(), 0); }
  ~CompareTest() override { Release(); }

  void Release() {
    Free(compare_);
    Free(set_);
    compare_ = nullptr;
    set_ = nullptr;
  }

  // A set with one Normal slot per component (a Normal slot takes one component of any kind),
  // checked as the task driver would: component list, component values, ceiling and order.
  void Configure(std::vector<TComponentEntry> components, Options o = {}) {
    Release();
    set_ = CreateIn<TParameterCheck>(StandardHeap());
    std::vector<TSlotEntry> slots;
    const std::vector<TFieldEntry> fields = {{1, 10}};
    for (const TComponentEntry& c : components) {
      TSlotEntry slot;
      slot.kind = SlotKind::kNormal;
      slot.fields = set_->AddVector<TFieldEntry>(fields);
      slot.components = set_->AddVector<TComponentEntry>(std::vector<TComponentEntry>{c});
      slots.push_back(slot);
    }
    TParameterFields& f = set_->Fields();
    f.vectors[4] = set_->AddVector<TSlotEntry>(slots);
    f.threshold = static_cast<std::uint16_t>(o.threshold);
    f.firstCharError = static_cast<std::uint16_t>(o.firstError);
    f.furtherCharError = static_cast<std::uint16_t>(o.furtherError);
    f.minimumPoints = static_cast<std::uint8_t>(o.minimumPoints);
    f.compareOptimisation = o.optimise;
    ASSERT_TRUE(BuildComponentList(*set_));
    DeriveComponents(*set_);
    compare_ = CreateIn<TCompare>(StandardHeap());
    compare_->Init(*set_, map_, table_);
    components_ = static_cast<int>(components.size());
    layout_.componentOffsetsPosition = static_cast<std::uint16_t>(kHeader + 1);
    layout_.matchKeyPosition = static_cast<std::uint16_t>(kHeader + 1 + 2 * components_);
    layout_.matchKeyLength = 2000;
  }

  Key NewKey() const { return Key(components_); }

  // The outcome of comparing A with B as text, "verdict/score" or the fatal error's text; a side
  // may be compared through its packed key, and the keys may be declared sound.
  std::string Judged(const Bytes& a, const Bytes& b, bool packA = false, bool packB = false,
                     bool sound = false) {
    const TFileLayout packed = TCompare::PackedLayout(components_);
    auto side = [&](const Bytes& record,
                    bool pack) -> std::pair<std::unique_ptr<ExactBuffer>, const TFileLayout*> {
      if (!pack) return {std::make_unique<ExactBuffer>(record), &layout_};
      const ExactBuffer whole(record);
      const std::int32_t size = TCompare::PackedKeySize(layout_, whole.Span(), components_);
      EXPECT_GE(size, 0);
      Bytes bytes(static_cast<std::size_t>(std::max(size, 0)));
      if (size >= 0) TCompare::PackKey(layout_, whole.Span(), components_, bytes.data());
      return {std::make_unique<ExactBuffer>(bytes), &packed};
    };
    const auto [ea, la] = side(a, packA);
    const auto [eb, lb] = side(b, packB);
    std::int32_t score = 0;
    int verdict = 0;
    const std::string fatal = FatalTextOf(
        [&] { verdict = compare_->Similar(*la, *lb, score, eb->Span(), ea->Span(), sound); });
    if (!fatal.empty()) return fatal;
    return std::to_string(verdict) + "/" + std::to_string(score);
  }

  Outcome Compare(const Bytes& a, const Bytes& b) {
    const ExactBuffer ea(a), eb(b);
    Outcome o;
    o.verdict = compare_->Similar(layout_, layout_, o.score, eb.Span(), ea.Span());
    return o;
  }
  TTokenCounts Tokens(int component, const Bytes& a, const Bytes& b) {
    const ExactBuffer ea(a), eb(b);
    return compare_->MatchTokens(component, layout_, layout_, eb.Span(), ea.Span());
  }

  // A component of every kind ("NINHTN": Normal, Normal with identifiers, Normal with prefix,
  // Hausnummer, Text, Normal with a ceiling), with bonuses and replication, and the identifier
  // groups of the random names.
  std::vector<TComponentEntry> EveryKindOfComponent() {
    map_.groups = {{1, 1}, {2, 1}, {3, 2}, {4, 3}, {5, 4}, {6, 5}};
    map_.related = {{1, 4}, {5, 6}};
    TComponentEntry names = WithBonus(NormalC(10, 20), 2, 0, 5, 15);
    names.useFirstNames = true;
    TComponentEntry prefix = Replicating(WithBonus(NormalC(10, 10), 0, 3, 0));
    prefix.prefix = true;
    TComponentEntry capped = WithBonus(NormalC(0, 0, 5), 1, 0, 8);
    capped.upperLimit = 12;
    return {NormalC(20, 40, 2), names, prefix, HouseC(3, 5, 15, 4), Replicating(TextC(25)), capped};
  }

  // Whether the sketches of A and B tell the pair apart (false when the set has no sketches).
  bool ToldApart(const Bytes& a, const Bytes& b) {
    const auto words = static_cast<std::size_t>(compare_->SketchWords());
    if (words == 0) return false;
    std::vector<std::uint64_t> x(words, 1), y(words, 1);
    const ExactBuffer ea(a), eb(b);
    compare_->SoundKey(layout_, ea.Span(), x.data());
    compare_->SoundKey(layout_, eb.Span(), y.data());
    return compare_->Apart(x.data(), y.data());
  }

  std::array<std::uint8_t, 256> table_{};
  FakeIdentifierMap map_;
  TParameterCheck* set_ = nullptr;
  TCompare* compare_ = nullptr;
  TFileLayout layout_;
  int components_ = 0;
};

// The verdict of the mirrored pair (A and B swapped).
int Mirrored(int verdict) {
  static const std::map<int, int> kMirror = {{0, 0}, {5, 5}, {2, 8},  {8, 2},  {3, 9}, {9, 3},
                                             {6, 6}, {1, 1}, {4, 10}, {10, 4}, {7, 7}};
  const auto it = kMirror.find(verdict);
  return it == kMirror.end() ? -1 : it->second;
}

// ---- Points and verdicts --------------------------------------------------------------------

TEST_F(CompareTest, EmptyComponentsAddBonusAndMoveTheBalance) {
  struct Case {
    int priority;
    bool aHas, bHas;
    Outcome expected;
  };
  // "Bonus 0" 7 when both are empty, "Bonus 1" 3 when one side is; the bonus mask of priority 3
  // moves the balance towards the side that has the value.
  const Case cases[] = {
      {0, false, false, {5, 107}}, {0, true, false, {5, 103}}, {0, false, true, {5, 103}},
      {3, false, false, {5, 107}}, {3, true, false, {8, 103}}, {3, false, true, {2, 103}},
      {3, true, true, {5, 150}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "priority " << c.priority << " A " << c.aHas << " B " << c.bHas);
    Configure({TextC(100), WithBonus(NormalC(50), c.priority, 7, 3)});
    auto side = [&](bool has) {
      Key k = NewKey();
      k.Text("BERLIN");
      return (has ? k.Tokens({"MEIER"}) : k.Empty()).Done();
    };
    EXPECT_EQ(Compare(side(c.aHas), side(c.bHas)), c.expected);
  }
}

TEST_F(CompareTest, BonusBalanceWeighsThePriorityMasks) {
  // Masks: priority 1 = 16384, 2 = 8192, 3 = 4096.
  Configure({TextC(100), WithBonus(NormalC(10), 1, 0, 0), WithBonus(NormalC(10), 2, 0, 0),
             WithBonus(NormalC(10), 3, 0, 0)});
  auto key = [&](bool p1, bool p2, bool p3, const std::string& token) {
    Key k = NewKey();
    k.Text("BERLIN");
    for (bool has : {p1, p2, p3}) has ? k.Tokens({token}) : k.Empty();
    return k.Done();
  };
  // A's priority 1 outweighs B's priorities 2 and 3 together.
  EXPECT_EQ(Compare(key(true, false, false, "X"), key(false, true, true, "X")), (Outcome{8, 100}));
  EXPECT_EQ(Compare(key(false, true, true, "X"), key(true, false, false, "X")), (Outcome{2, 100}));
  // Both sides hold values: no balance, whether the values agree or not.
  EXPECT_EQ(Compare(key(true, true, false, "X"), key(true, true, false, "X")), (Outcome{5, 120}));
  EXPECT_EQ(Compare(key(false, true, false, "MEIER"), key(false, true, false, "SCHULZ")),
            (Outcome{5, 100}));
}

TEST_F(CompareTest, HouseNumbersScoreSchwachQuerOrStark) {
  struct Case {
    int fromA, toA, fromB, toB;
    int points;  // 0: not similar
  };
  // "Delta" 5, "Schwach" 10, "Stark" 20, "Quer" 5.
  const Case cases[] = {
      {12, 12, 14, 14, 10},  // apart, same parity
      {12, 12, 21, 21, 5},   // far apart, equal digit sets
      {21, 21, 12, 12, 5},   // the same the other way round
      {12, 12, 13, 13, 10},  // within "Delta", other parity
      {12, 12, 12, 12, 20},  // the same number
      {12, 14, 14, 14, 20},  // overlapping ranges, "from" of equal parity
      {12, 16, 13, 13, 10},  // overlapping ranges, "from" of different parity
      {12, 12, 17, 17, 10},  // exactly "Delta" apart: not far
      {12, 12, 18, 18, 0},   // far apart, digit sets {1,2} and {1,8}
      {12, 12, 31, 31, 0},   // far apart, digit sets {1,2} and {1,3}
  };
  Configure({HouseC(5, 10, 20, 5)}, {.threshold = 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.fromA << ".." << c.toA << " / " << c.fromB << ".." << c.toB);
    const Outcome expected = c.points == 0 ? Outcome{0, -1} : Outcome{5, c.points};
    EXPECT_EQ(Compare(NewKey().House(c.fromA, c.toA).Done(), NewKey().House(c.fromB, c.toB).Done()),
              expected);
  }
}

TEST_F(CompareTest, TextAndPostfachCompareTheirBytesExactly) {
  Configure({TextC(30), TextC(70, ComponentKind::kPostfach)}, {.threshold = 1});
  auto key = [&](const std::string& text, const std::string& box) {
    return NewKey().Text(text).Text(box).Done();
  };
  EXPECT_EQ(Compare(key("10115", "4711"), key("10115", "4711")), (Outcome{5, 100}));
  EXPECT_EQ(Compare(key("10115", "4711"), key("10115", "47110")), (Outcome{5, 30}));
  EXPECT_EQ(Compare(key("10115", "4711"), key("10117", "4711")), (Outcome{5, 70}));
  EXPECT_EQ(Compare(key("", "4711"), key("", "4711")), (Outcome{5, 100}));
}

TEST_F(CompareTest, NormalPointsFollowTheMatchedTokens) {
  struct Case {
    std::vector<std::string> a, b;
    int upperLimit;
    int points;  // 0: not similar
  };
  // "Basis" 10, "Relativ" 100, "Absolut" 7.
  const Case cases[] = {
      // mA = mB = 1: 7 * 1 + max(100 * 1 / 3, 100 * 1 / 2) + 10
      {{"MEIER", "HANS", "PETER"}, {"MEIER", "FRITZ"}, 0, 67},
      {{"MEIER", "HANS", "PETER"}, {"MEIER", "FRITZ"}, 60, 60},
      // Both tokens found in the other order: 7 * 2 + 100 + 10
      {{"MEIER", "HANS"}, {"HANS", "MEIER"}, 0, 124},
      {{"FRITZ"}, {"MEIER"}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.a.front() << " / " << c.b.front() << " limit " << c.upperLimit);
    TComponentEntry normal = NormalC(10, 100, 7);
    normal.upperLimit = static_cast<std::uint16_t>(c.upperLimit);
    Configure({normal}, {.threshold = 1});
    const Outcome expected = c.points == 0 ? Outcome{0, -1} : Outcome{5, c.points};
    EXPECT_EQ(Compare(NewKey().Tokens(c.a).Done(), NewKey().Tokens(c.b).Done()), expected);
  }
}

TEST_F(CompareTest, VerdictCodesFollowBonusReplicationAndMinimumPoints) {
  // Components: the city (Text, 60), the last name (Normal, 40), a contact first name with
  // bonus priority 1 ("Bonus 1" 10, minimum points 40 through "Mindestpunkte" 3) and two
  // replicating components without points when one side is empty.
  Configure({TextC(60), NormalC(40), WithBonus(NormalC(40), 1, 0, 10, 40), Replicating(NormalC(10)),
             Replicating(NormalC(10))},
            {.threshold = 100, .minimumPoints = 3});
  struct Side {
    std::string city, name, contact;
    bool r1, r2;
  };
  auto key = [&](const Side& s) {
    Key k = NewKey();
    k.Text(s.city);
    s.name.empty() ? k.Empty() : k.Tokens({s.name});
    s.contact.empty() ? k.Empty() : k.Tokens({s.contact});
    s.r1 ? k.Tokens({"R"}) : k.Empty();
    s.r2 ? k.Tokens({"R"}) : k.Empty();
    return k.Done();
  };
  struct Case {
    const char* what;
    Side a, b;
    Outcome expected;
  };
  const Case cases[] = {
      {"different city", {"BONN", "MEIER", "", 0, 0}, {"KOELN", "MEIER", "", 0, 0}, {0, -1}},
      {"similar", {"BONN", "MEIER", "", 0, 0}, {"BONN", "MEIER", "", 0, 0}, {5, 100}},
      {"A has the bonus", {"BONN", "MEIER", "HANS", 0, 0}, {"BONN", "MEIER", "", 0, 0}, {8, 110}},
      {"B has the bonus", {"BONN", "MEIER", "", 0, 0}, {"BONN", "MEIER", "HANS", 0, 0}, {2, 110}},
      {"only B replicates", {"BONN", "MEIER", "", 0, 0}, {"BONN", "MEIER", "", 1, 0}, {3, 100}},
      {"only A replicates", {"BONN", "MEIER", "", 1, 0}, {"BONN", "MEIER", "", 0, 0}, {9, 100}},
      {"both replicate", {"BONN", "MEIER", "", 1, 0}, {"BONN", "MEIER", "", 0, 1}, {6, 100}},
      // The last names differ; the contacts differ too, but their minimum points lift the
      // total (60 + 0 + 40) to the threshold while the points without them stay at 60.
      {"minimum points",
       {"BONN", "MEIER", "HANS", 0, 0},
       {"BONN", "SCHULZ", "KARL", 0, 0},
       {1, 100}},
      {"minimum points, B replicates",
       {"BONN", "MEIER", "HANS", 0, 0},
       {"BONN", "SCHULZ", "KARL", 1, 0},
       {4, 100}},
      {"minimum points, A replicates",
       {"BONN", "MEIER", "HANS", 1, 0},
       {"BONN", "SCHULZ", "KARL", 0, 0},
       {10, 100}},
      {"minimum points, both replicate",
       {"BONN", "MEIER", "HANS", 1, 0},
       {"BONN", "SCHULZ", "KARL", 0, 1},
       {7, 100}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Compare(key(c.a), key(c.b)), c.expected);
    EXPECT_EQ(Compare(key(c.b), key(c.a)),
              (Outcome{Mirrored(c.expected.verdict), c.expected.score}));
  }
}

TEST_F(CompareTest, ThresholdAboveTheScoreCeilingEndsAfterTheFirstComponent) {
  // Two components of 40 points: the ceiling is 80, the threshold 100. The second component of
  // B is damaged (31 tokens); it is never read because the first component already ends the
  // comparison.
  Configure({NormalC(40), NormalC(40)}, {.threshold = 100, .optimise = true});
  ASSERT_EQ(set_->Fields().scoreCeiling, 80);
  const Bytes a = NewKey().Tokens({"MEIER"}).Tokens({"HANS"}).Done();
  const Bytes b = NewKey().Tokens({"MEIER"}).Raw({31}).Done();
  EXPECT_EQ(FatalTextOf([&] { EXPECT_EQ(Compare(a, b), (Outcome{0, -1})); }), "");
  // With a threshold the two components can reach, the second one is read.
  Configure({NormalC(40), NormalC(40)}, {.threshold = 80, .optimise = true});
  EXPECT_EQ(FatalTextOf([&] { Compare(a, b); }), "TCompare.Similar Normal B");
}

TEST_F(CompareTest, HopelessPairsStopInComparisonOrder) {
  // The ceiling is 100 + 10; a failing first component in comparison order (the 100 points)
  // ends at once, so the damaged second component does not matter.
  Configure({NormalC(10), NormalC(100)}, {.threshold = 100, .optimise = true});
  const Bytes a = NewKey().Raw({31}).Tokens({"MEIER"}).Done();
  const Bytes b = NewKey().Tokens({"X"}).Tokens({"SCHULZ"}).Done();
  EXPECT_EQ(FatalTextOf([&] { EXPECT_EQ(Compare(a, b), (Outcome{0, -1})); }), "");
  // In list order (no optimisation) the damaged component comes first.
  Configure({NormalC(10), NormalC(100)}, {.threshold = 100});
  EXPECT_EQ(FatalTextOf([&] { Compare(a, b); }), "TCompare.Similar Normal A");
}

// ---- Token comparison -----------------------------------------------------------------------

TEST_F(CompareTest, SpellingVariantsWithinTheErrorBudget) {
  struct Case {
    std::string a, b;
    int firstError, furtherError;
    TTokenCounts expected;
  };
  const Case cases[] = {
      {"MEIER", "MAIER", 4, 3, {1, 1}},      // one substitution costs 4 of 5
      {"MEIER", "MAIER", 5, 3, {1, 1}},      //
      {"MEIER", "MAIER", 6, 3, {0, 0}},      // 5 < 6
      {"MEIER", "MEIRE", 4, 3, {1, 1}},      // transposition
      {"MEIER", "MEIIER", 4, 3, {1, 1}},     // an extra character in B
      {"MEIIER", "MEIER", 4, 3, {1, 1}},     // an extra character in A
      {"SCHMIDT", "SCHNIDD", 4, 3, {1, 1}},  // two errors: 7 - 4 - 3 = 0
      {"SCHMIDT", "SCHNIDD", 4, 4, {0, 0}},  // 7 - 4 < 4
      {"MEIER", "MAIRR", 4, 3, {0, 0}},      // the second error finds only 1 left
      {"AB", "AC", 4, 3, {0, 0}},            // too short for any error
      {"SCHMIDT", "SCHMID", 4, 3, {1, 1}},   // the last character missing in B
      {"SCHMID", "SCHMIDT", 4, 3, {1, 1}},   // the last character missing in A
      {"MEIER", "MEIER", 255, 255, {1, 1}},  // no error needed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " / " + c.b + " e " + std::to_string(c.firstError) + "/" +
                 std::to_string(c.furtherError));
    Configure({NormalC(10)},
              {.threshold = 1, .firstError = c.firstError, .furtherError = c.furtherError});
    EXPECT_EQ(Tokens(0, NewKey().Tokens({c.a}).Done(), NewKey().Tokens({c.b}).Done()), c.expected);
  }
}

TEST_F(CompareTest, AbbreviationMatchesTheWholeWord) {
  Configure({NormalC(10)}, {.threshold = 1});
  struct Case {
    std::vector<std::string> a, b;
    TTokenCounts expected;
  };
  const Case cases[] = {
      {{"H."}, {"HANS"}, {1, 1}},
      {{"HANS"}, {"H."}, {1, 1}},
      {{"H.", "MEIER"}, {"HANS", "MEIER"}, {2, 2}},
      {{"MEIER", "H."}, {"HANS", "MEIER"}, {2, 2}},
      {{"H."}, {"PETER"}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.front() + " / " + c.b.front());
    EXPECT_EQ(Tokens(0, NewKey().Tokens(c.a).Done(), NewKey().Tokens(c.b).Done()), c.expected);
  }
}

TEST_F(CompareTest, PrefixCountsAWordThatBeginsTheOther) {
  TComponentEntry prefix = NormalC(10, 20);
  prefix.prefix = true;
  Configure({prefix}, {.threshold = 1});
  const Bytes hans = NewKey().Tokens({"HANS"}).Done();
  const Bytes hanspeter = NewKey().Tokens({"HANSPETER"}).Done();
  EXPECT_EQ(Tokens(0, hans, hanspeter), (TTokenCounts{1, 0}));
  EXPECT_EQ(Tokens(0, hanspeter, hans), (TTokenCounts{0, 1}));
  EXPECT_EQ(Compare(hans, hanspeter), (Outcome{5, 30}));

  Configure({NormalC(10, 20)}, {.threshold = 1});
  EXPECT_EQ(Tokens(0, hans, hanspeter), (TTokenCounts{0, 0}));
  EXPECT_EQ(Compare(hans, hanspeter), (Outcome{0, -1}));
}

TEST_F(CompareTest, TokensRunAcrossBoundariesAsOneText) {
  Configure({NormalC(10)}, {.threshold = 1, .firstError = 255, .furtherError = 255});
  EXPECT_EQ(
      Tokens(0, NewKey().Tokens({"HANS", "PETER"}).Done(), NewKey().Tokens({"HANSPETER"}).Done()),
      (TTokenCounts{2, 1}));
  EXPECT_EQ(
      Tokens(0, NewKey().Tokens({"HANSPETER"}).Done(), NewKey().Tokens({"HANS", "PETER"}).Done()),
      (TTokenCounts{1, 2}));
}

TEST_F(CompareTest, CrossingReadsTheFirstCharacterThroughTheBoundaryTable) {
  // Without errors allowed, HANS BETER meets HANSPETER only when the boundary table maps the
  // B that begins the second token to P.
  const Bytes a = Key(1).Tokens({"HANS", "BETER"}).Done();
  const Bytes b = Key(1).Tokens({"HANSPETER"}).Done();
  Configure({NormalC(10)}, {.threshold = 1, .firstError = 255, .furtherError = 255});
  EXPECT_EQ(Tokens(0, a, b), (TTokenCounts{0, 0}));
  table_['B'] = 'P';
  Configure({NormalC(10)}, {.threshold = 1, .firstError = 255, .furtherError = 255});
  EXPECT_EQ(Tokens(0, a, b), (TTokenCounts{2, 1}));
}

TEST_F(CompareTest, FirstNameIdentifiersDecideBeforeTheCharacters) {
  map_.groups = {{1, 10}, {2, 10}, {3, 11}, {4, 12}};
  map_.related = {{1, 4}};
  TComponentEntry names = NormalC(10);
  names.useFirstNames = true;
  Configure({names}, {.threshold = 1});
  struct Case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::string>> a, b;
    TTokenCounts expected;
  };
  const Case cases[] = {
      {"one group, no character compared", {{1, "HANS"}}, {{2, "JOHANNES"}}, {1, 1}},
      {"other groups, not related", {{1, "HANS"}}, {{3, "HANS"}}, {0, 0}},
      // Related identifiers: the walk must cross two boundaries before the tokens count, so a
      // walk that fails after the first boundary matches nothing.
      {"related, both boundaries",
       {{1, "HANS"}, {0, "PETER"}},
       {{4, "HANS"}, {0, "PETER"}},
       {2, 2}},
      {"related, one boundary", {{1, "HANS"}, {0, "MEIER"}}, {{4, "HANS"}, {0, "SCHULZ"}}, {0, 0}},
      {"without identifier on one side",
       {{1, "HANS"}, {0, "MEIER"}},
       {{0, "HANS"}, {0, "SCHULZ"}},
       {1, 1}},
      // Identifiers the map does not know say nothing; the characters decide.
      {"unknown identifiers", {{98, "MEIER"}}, {{99, "MAIER"}}, {1, 1}},
      {"unknown identifiers, other word", {{98, "MEIER"}}, {{99, "SCHULZ"}}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Tokens(0, NewKey().Names(c.a).Done(), NewKey().Names(c.b).Done()), c.expected);
    EXPECT_EQ(Tokens(0, NewKey().Names(c.b).Done(), NewKey().Names(c.a).Done()),
              (TTokenCounts{c.expected.b, c.expected.a}));
  }
}

TEST_F(CompareTest, ComparisonAllocatesNothing) {
  Configure({NormalC(40, 20), HouseC(5, 10, 20, 5)}, {.threshold = 50});
  const ExactBuffer a(NewKey().Tokens({"HAUPT", "STR"}).House(12, 12).Done());
  const ExactBuffer b(NewKey().Tokens({"HAUPT", "STRASSE"}).House(12, 14).Done());
  std::int32_t score = 0;
  const std::int64_t heapBytes = StandardHeap().FreeBytes();
  gAllocations = 0;
  gCounting = true;
  int verdict = 0;
  for (int i = 0; i < 10; ++i)
    verdict = compare_->Similar(layout_, layout_, score, b.Span(), a.Span());
  gCounting = false;
  EXPECT_EQ(verdict, 5);
  EXPECT_EQ(gAllocations, 0);
  EXPECT_EQ(StandardHeap().FreeBytes(), heapBytes);
}

// ---- Mirrored comparisons -------------------------------------------------------------------

// The key of a record as readable text for failure messages, by the kinds of its components:
// 'N' Normal, 'I' Normal with identifiers (written "#id:"), 'T' Text, 'H' Hausnummer.
std::string Describe(const Bytes& record, std::string_view kinds) {
  std::string out;
  for (std::size_t j = 0; j < kinds.size(); ++j) {
    std::size_t p = record[kHeader + 2 * j] | (record[kHeader + 2 * j + 1] << 8);
    if (j > 0) out += " | ";
    const int n = record[p++];
    if (n == 0) continue;
    if (kinds[j] == 'H') {
      out += std::to_string(record[p + 1] | (record[p + 2] << 8)) + ".." +
             std::to_string(record[p + 3] | (record[p + 4] << 8));
      continue;
    }
    for (int k = 0; k < n; ++k) {
      if (kinds[j] == 'I') {
        out += "#" + std::to_string(record[p] | (record[p + 1] << 8) | (record[p + 2] << 16)) + ":";
        p += 3;
      }
      const int length = record[p++];
      out.append(reinterpret_cast<const char*>(&record[p]), static_cast<std::size_t>(length));
      p += static_cast<std::size_t>(length);
      if (k + 1 < n) out += " ";
    }
  }
  return out;
}

// Random keys of German names and streets with typical spelling errors.
class RandomKeys {
 public:
  explicit RandomKeys(std::uint32_t seed) : rng_(seed) {}

  std::string Word() {
    static const char* const kWords[] = {
        "MEIER",   "MAIER",     "SCHMIDT", "SCHMID",    "MUELLER", "MULLER", "HANS",
        "PETER",   "HANSPETER", "KARL",    "KARLHEINZ", "HEINZ",   "HAUPT",  "BAHNHOF",
        "STRASSE", "STR",       "WEG",     "AM",        "SCHULZ",  "BERG",   "BERGER"};
    std::string w = kWords[Pick(std::size(kWords))];
    switch (Pick(10)) {
      case 0:  // substitution
        w[Pick(w.size())] = Letter();
        break;
      case 1:  // deletion
        if (w.size() > 2) w.erase(Pick(w.size()), 1);
        break;
      case 2:  // insertion
        w.insert(w.begin() + static_cast<std::ptrdiff_t>(Pick(w.size() + 1)), Letter());
        break;
      case 3: {  // transposition
        const std::size_t i = Pick(w.size() - 1);
        std::swap(w[i], w[i + 1]);
        break;
      }
      case 4:  // abbreviation
        w = w.substr(0, 1 + Pick(2)) + ".";
        break;
      default:
        break;
    }
    return w;
  }
  std::vector<std::string> Words() {
    std::vector<std::string> words(Pick(7));
    for (std::string& w : words) w = Word();
    return words;
  }
  std::vector<std::pair<std::uint32_t, std::string>> Names() {
    static const std::pair<std::uint32_t, const char*> kNames[] = {
        {1, "HANS"}, {2, "JOHANNES"},  {3, "PETER"}, {4, "HANSPETER"},
        {5, "KARL"}, {6, "KARLHEINZ"}, {0, "MEIER"}, {77, "HANS"}};
    std::vector<std::pair<std::uint32_t, std::string>> names(Pick(3));
    for (auto& n : names) {
      const auto& [id, text] = kNames[Pick(std::size(kNames))];
      n = {id, Pick(4) == 0 ? Word() : std::string(text)};
    }
    return names;
  }
  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  char Letter() { return "AEINRST"[Pick(7)]; }

 private:
  std::mt19937 rng_;
};

// A random key of the kinds given ('N' Normal, 'I' Normal with identifiers, 'H' Hausnummer, 'T'
// Text) for the sketch tests: far-apart words too (random letters, most of them of a length the
// budget allows one error in) and empty components. `wide`: house number ranges as well, and now
// and then a word with a blank (a key that is not sound).
Bytes RandomSketchKey(Key k, RandomKeys& random, const std::string& kinds, bool wide = false) {
  const auto word = [&random, wide] {
    if (wide && random.Pick(25) == 0) return std::string("VAN DER");
    if (random.Pick(2) == 0) return random.Word();
    std::string w(2 + random.Pick(9), 'A');
    for (char& c : w) c = static_cast<char>('A' + random.Pick(12));
    return w;
  };
  for (const char kind : kinds) {
    if (kind == 'N') {
      std::vector<std::string> w(random.Pick(4));
      for (std::string& x : w) x = word();
      w.empty() ? k.Empty() : k.Tokens(w);
    } else if (kind == 'I') {
      k.Names(random.Names());
    } else if (kind == 'H') {
      const int house = 1 + static_cast<int>(random.Pick(wide ? 12 : 6));
      const int to = wide && random.Pick(4) == 0 ? house + static_cast<int>(random.Pick(4)) : house;
      random.Pick(5) == 0 ? k.Empty() : k.House(house, to);
    } else {
      random.Pick(4) == 0 ? k.Empty() : k.Text(random.Pick(2) ? "10115" : "10117");
    }
  }
  return k.Done();
}

TEST_F(CompareTest, MirroredArgumentsGiveMirroredVerdictsAndEqualScores) {
  const std::vector<TComponentEntry> components = EveryKindOfComponent();
  const Options settings[] = {{.threshold = 40, .minimumPoints = 3},
                              {.threshold = 70, .minimumPoints = 3, .optimise = true},
                              {.threshold = 30, .firstError = 3, .furtherError = 2}};
  RandomKeys random(20240607);
  std::map<int, int> verdicts;
  int pairs = 0;
  for (const Options& options : settings) {
    Configure(components, options);
    for (int pair = 0; pair < 300; ++pair) {
      Bytes keys[2];
      for (Bytes& key : keys) {
        Key k = NewKey();
        k.Tokens(random.Words()).Names(random.Names()).Tokens(random.Words());
        const int house = 1 + static_cast<int>(random.Pick(25));
        random.Pick(5) == 0 ? k.Empty()
                            : k.House(house, house + 2 * static_cast<int>(random.Pick(2)));
        random.Pick(4) == 0 ? k.Empty() : k.Text(random.Pick(2) ? "10115" : "10117");
        std::vector<std::string> words = random.Words();
        words.empty() ? k.Empty() : k.Tokens(words);
        key = k.Done();
      }
      SCOPED_TRACE(::testing::Message()
                   << "threshold " << options.threshold << " pair " << pair << ": A "
                   << Describe(keys[0], "NINHTN") << " / B " << Describe(keys[1], "NINHTN"));
      const Outcome ab = Compare(keys[0], keys[1]);
      const Outcome ba = Compare(keys[1], keys[0]);
      EXPECT_EQ(ba, (Outcome{Mirrored(ab.verdict), ab.score}));
      for (int component : {0, 1, 2, 5}) {
        const TTokenCounts x = Tokens(component, keys[0], keys[1]);
        const TTokenCounts y = Tokens(component, keys[1], keys[0]);
        EXPECT_EQ(y, (TTokenCounts{x.b, x.a})) << "component " << component;
      }
      ++verdicts[ab.verdict];
      ++pairs;
    }
  }
  // The keys exercise every verdict code, and both outcomes often.
  EXPECT_EQ(verdicts.size(), 11u);
  EXPECT_GT(verdicts[0], pairs / 10);
  EXPECT_GT(pairs - verdicts[0], pairs / 10);
}

TEST_F(CompareTest, CheapComponentsFirstGiveTheSameVerdictsOnSoundKeys) {
  // Hausnummer and Text at the end of the comparison order, so that taking them first changes
  // where hopeless pairs stop.
  const std::vector<TComponentEntry> components = {NormalC(20, 40), NormalC(10, 20),
                                                   HouseC(3, 5, 15, 4), TextC(10)};
  RandomKeys random(20261211);
  int similar = 0, pairs = 0;
  for (const int threshold : {40, 60, 80}) {
    Configure(components, {.threshold = threshold, .optimise = true});
    for (int pair = 0; pair < 400; ++pair) {
      Bytes keys[2];
      for (Bytes& key : keys) {
        Key k = NewKey();
        k.Tokens(random.Words()).Tokens(random.Words());
        const int house = 1 + static_cast<int>(random.Pick(4));
        random.Pick(5) == 0 ? k.Empty() : k.House(house, house);
        random.Pick(4) == 0 ? k.Empty() : k.Text(random.Pick(2) ? "10115" : "10117");
        key = k.Done();
        const ExactBuffer e(key);
        EXPECT_TRUE(compare_->SoundKey(layout_, e.Span()));
      }
      SCOPED_TRACE(::testing::Message() << "threshold " << threshold << ": A "
                                        << Describe(keys[0], "NNHT") << " / B "
                                        << Describe(keys[1], "NNHT"));
      const std::string inOrder = Judged(keys[0], keys[1]);
      EXPECT_EQ(Judged(keys[0], keys[1], false, false, /*sound=*/true), inOrder);
      EXPECT_EQ(Judged(keys[0], keys[1], true, true, /*sound=*/true), inOrder);
      similar += inOrder[0] != '0';
      ++pairs;
    }
  }
  EXPECT_GT(similar, pairs / 20);
  EXPECT_LT(similar, pairs - pairs / 20);
}

TEST_F(CompareTest, EqualTokenListsMatchEveryTokenOnSoundKeys) {
  // On sound keys two equal lists count as matched without the walk; the walk itself must
  // agree, whatever the options, the identifiers and the boundary table.
  map_.groups = {{1, 10}, {2, 10}, {3, 11}, {4, 12}};
  map_.related = {{1, 4}};
  using Names = std::vector<std::pair<std::uint32_t, std::string>>;
  struct Case {
    const char* what;
    bool prefix, identifiers, blankForP;
    Names tokens;  // without identifiers: the identifiers are left out
  };
  const Names thirty(30, {0, "A"});
  const Case cases[] = {
      {"one word", false, false, false, {{0, "MEIER"}}},
      {"a word twice", false, false, false, {{0, "HANS"}, {0, "HANS"}}},
      {"an abbreviation", false, false, false, {{0, "H."}, {0, "MEIER"}}},
      {"the most tokens", false, false, false, thirty},
      {"prefix", true, false, false, {{0, "HAUPT"}, {0, "STR."}}},
      {"crossing reads a blank", false, false, true, {{0, "HANS"}, {0, "PETER"}}},
      {"one group", false, true, false, {{1, "HANS"}, {0, "PETER"}}},
      {"related identifiers in one list", false, true, false, {{1, "HANS"}, {4, "HANS"}}},
      {"unknown identifiers", false, true, false, {{98, "MEIER"}, {3, "HANS"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::iota(table_.begin(), table_.end(), 0);
    if (c.blankForP) table_['P'] = ' ';
    TComponentEntry normal = NormalC(10, 60);
    normal.prefix = c.prefix;
    normal.useFirstNames = c.identifiers;
    Configure({normal, HouseC(3, 5, 15, 4)}, {.threshold = 80});
    Key key = NewKey();
    if (c.identifiers) {
      key.Names(c.tokens);
    } else {
      std::vector<std::string> words;
      for (const auto& [id, word] : c.tokens) words.push_back(word);
      key.Tokens(words);
    }
    const Bytes a = key.House(7, 7).Done();
    const Bytes b = a;
    const ExactBuffer e(a);
    ASSERT_TRUE(compare_->SoundKey(layout_, e.Span()));
    const auto n = static_cast<std::int32_t>(c.tokens.size());
    EXPECT_EQ(Tokens(0, a, b), (TTokenCounts{n, n}));
    EXPECT_EQ(Judged(a, b, false, false, /*sound=*/true), Judged(a, b));
    EXPECT_EQ(Judged(a, b, true, true, /*sound=*/true), "5/85");
  }
  // A blank inside a token ends the walk there: such a list does not match itself, and its
  // key is not sound.
  Configure({NormalC(10, 60)}, {.threshold = 1});
  const Bytes blank = NewKey().Tokens({"VAN DER", "BERG"}).Done();
  const ExactBuffer e(blank);
  EXPECT_FALSE(compare_->SoundKey(layout_, e.Span()));
  EXPECT_NE(Tokens(0, blank, blank), (TTokenCounts{2, 2}));
}

// ---- Damaged keys ---------------------------------------------------------------------------

const std::set<std::string> kDamageTexts = {
    "TCompare.Similar Normal A", "TCompare.Similar Normal B",  "TCompare.Similar POBox A",
    "TCompare.Similar POBox B",  "TCompare.Similar HouseNo A", "TCompare.Similar HouseNo B"};

TEST_F(CompareTest, SketchesTellApartOnlyPairsThatAreNotSimilar) {
  const std::vector<TComponentEntry> everyKind = EveryKindOfComponent();
  const TComponentEntry& prefix = everyKind[2];
  const std::vector<std::vector<TComponentEntry>> sets = {
      everyKind,
      {NormalC(10, 60), NormalC(5, 20), prefix, HouseC(0, 0, 15, 0)},
      {NormalC(10, 60), WithBonus(NormalC(5, 20), 1, 5, 5), HouseC(2, 5, 15, 4), TextC(30)}};
  const Options settings[] = {{.threshold = 40, .minimumPoints = 3},
                              {.threshold = 70, .minimumPoints = 3, .optimise = true},
                              {.threshold = 30, .firstError = 3, .furtherError = 2},
                              {.threshold = 100, .firstError = 3, .furtherError = 20},
                              {.threshold = 85, .firstError = 3, .furtherError = 20}};
  RandomKeys random(20261213);
  int apart = 0, notSimilar = 0;
  for (const auto& components : sets) {
    for (const Options& options : settings) {
      Configure(components, options);
      ASSERT_GT(compare_->SketchWords(), 0);
      const std::string kinds = components.size() == 6 ? "NINHTN" : "NNNH";
      for (int pair = 0; pair < 400; ++pair) {
        Bytes keys[2];
        for (Bytes& key : keys) key = RandomSketchKey(NewKey(), random, kinds);
        if (components.size() != 6 && random.Pick(3) == 0) keys[1] = keys[0];
        SCOPED_TRACE(::testing::Message()
                     << "threshold " << options.threshold << " pair " << pair << ": A "
                     << Describe(keys[0], kinds) << " / B " << Describe(keys[1], kinds));
        for (const bool swap : {false, true}) {
          const Bytes& a = keys[swap ? 1 : 0];
          const Bytes& b = keys[swap ? 0 : 1];
          const bool similar = Judged(a, b, true, true, /*sound=*/true)[0] != '0';
          notSimilar += !similar;
          if (ToldApart(a, b)) {
            EXPECT_FALSE(similar) << "told apart, but similar: " << Judged(a, b);
            ++apart;
          }
        }
      }
    }
  }
  // The sketches tell most hopeless pairs apart.
  EXPECT_GT(apart, notSimilar / 3);
}

// The sketches of a row tested four or eight at a time say of every pair what the pair's own test
// says, whatever the row's first and last B.
TEST_F(CompareTest, ARowOfSketchesTellsApartWhatEachPairDoes) {
  // Eight at a time only where the processor has AVX-512; the test leaves the width as it was.
  std::vector<bool> widths = {false};
  if (__builtin_cpu_supports("avx512f")) widths.push_back(true);
  const bool width = TCompare::EightLanes();
  const std::vector<TComponentEntry> everyKind = EveryKindOfComponent();
  const std::vector<std::vector<TComponentEntry>> sets = {
      everyKind,
      {NormalC(10, 60), NormalC(5, 20), everyKind[2], HouseC(0, 0, 15, 0)},
      {NormalC(10, 60), WithBonus(NormalC(5, 20), 1, 5, 5), HouseC(2, 5, 15, 4), TextC(30)},
      {NormalC(10, 60), WithBonus(NormalC(5, 20), 1, 0, 25),
       WithBonus(HouseC(2, 5, 15, 4), 1, 0, 10, 12), WithBonus(TextC(30), 1, 0, 20)}};
  const Options settings[] = {{.threshold = 40, .minimumPoints = 3},
                              {.threshold = 110, .minimumPoints = 3},
                              {.threshold = 100, .firstError = 3, .furtherError = 20},
                              {.threshold = 85, .firstError = 3, .furtherError = 20}};
  RandomKeys random(20261214);
  std::int64_t near = 0, pairs = 0;
  for (const auto& components : sets) {
    for (const Options& options : settings) {
      Configure(components, options);
      const auto words = static_cast<std::size_t>(compare_->SketchWords());
      ASSERT_GT(words, 0u);
      const std::string kinds = components.size() == 6 ? "NINHTN" : "NNNH";
      // Records of one list, some of them twice, laid out as the matcher lays out a list: word
      // by word, with sketches that say nothing behind.
      constexpr std::uint32_t kRecords = 40;
      std::vector<std::vector<std::uint64_t>> sketches;
      for (std::uint32_t i = 0; i < kRecords; ++i) {
        std::vector<std::uint64_t> x(words);
        if (i > 0 && random.Pick(6) == 0) {
          x = sketches[random.Pick(i)];
        } else {
          const ExactBuffer e(RandomSketchKey(NewKey(), random, kinds, /*wide=*/true));
          compare_->SoundKey(layout_, e.Span(), x.data());
        }
        sketches.push_back(x);
      }
      const std::size_t stride = kRecords + TCompare::kLanesBeyond;
      std::vector<std::uint64_t> line(stride * words, TCompare::kUnknownWord);
      for (std::size_t i = 0; i < kRecords; ++i) {
        for (std::size_t w = 0; w < words; ++w) line[w * stride + i] = sketches[i][w];
      }
      std::vector<std::uint32_t> found(kRecords + TCompare::kLanesBeyond);
      for (const bool eight : widths) {
        TCompare::SetEightLanes(eight);
        for (std::uint32_t a = 0; a < kRecords; ++a) {
          TCompare::TSketchRow row;
          compare_->SketchRow(sketches[a].data(), row);
          for (std::uint32_t from = 0; from < kRecords; ++from) {
            for (const std::uint32_t to :
                 {from + 1, from + 2, from + 3, from + 4, from + 5, from + 8, from + 9, kRecords}) {
              if (to > kRecords) continue;
              std::vector<std::uint32_t> expected;
              for (std::uint32_t b = from; b < to; ++b) {
                if (!compare_->Apart(sketches[a].data(), sketches[b].data())) {
                  expected.push_back(b);
                }
              }
              const std::uint32_t n =
                  compare_->NotApart(row, line.data(), stride, from, to, found.data());
              TCompare::SetEightLanes(width);
              ASSERT_EQ(std::vector<std::uint32_t>(found.begin(), found.begin() + n), expected)
                  << (eight ? 8 : 4) << " lanes, threshold " << options.threshold << ", A " << a
                  << ", B " << from << ".." << to - 1;
              TCompare::SetEightLanes(eight);
              if (to == kRecords) {
                near += n;
                pairs += to - from;
              }
            }
          }
        }
      }
      TCompare::SetEightLanes(width);
    }
  }
  // Both answers were given often.
  EXPECT_GT(near, pairs / 10);
  EXPECT_GT(pairs - near, pairs / 10);
}

TEST_F(CompareTest, ASketchMissesNoWordWithinOneCharacterError) {
  // One Normal component whose base reaches the threshold: a pair is similar exactly when a
  // token matches. Every one-character error at every place of a word, and every two of them
  // in shorter words, in lists of one and two words, with and without prefix, for budgets of
  // one error and of more.
  const std::vector<std::string> bases = {
      "MEIER", "SCHMIDT", "ANNA", "UDO", "BERGSTR.", "KARLHEINZ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ"};
  const auto edits = [](const std::string& w) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i <= w.size(); ++i) {
      for (const char c : std::string("AEXZ.")) {
        if (i < w.size()) out.push_back(w.substr(0, i) + c + w.substr(i + 1));  // substitution
        out.push_back(w.substr(0, i) + c + w.substr(i));                        // insertion
      }
      if (i < w.size()) out.push_back(w.substr(0, i) + w.substr(i + 1));  // deletion
      if (i + 1 < w.size()) {
        std::string t = w;
        std::swap(t[i], t[i + 1]);
        out.push_back(t);  // transposition
      }
      out.push_back(w.substr(0, i) + ".");  // abbreviation
    }
    return out;
  };
  int similar = 0, apart = 0;
  for (const bool prefix : {false, true}) {
    TComponentEntry normal = NormalC(50, 50);
    normal.prefix = prefix;
    for (const auto& [first, further] : {std::pair{3, 20}, std::pair{4, 3}, std::pair{1, 1}}) {
      Configure({normal}, {.threshold = 50, .firstError = first, .furtherError = further});
      for (const std::string& base : bases) {
        std::vector<std::string> variants = edits(base);
        if (base.size() < 8) {
          for (const std::string& once : edits(base)) {
            for (const std::string& twice : edits(once)) variants.push_back(twice);
          }
        }
        for (const std::string& edited : variants) {
          if (edited.empty()) continue;
          using Words = std::vector<std::string>;
          const std::pair<Words, Words> lists[] = {
              {{base}, {edited}}, {{"OTTO", base}, {edited}}, {{edited, "OTTO"}, {base}}};
          for (const auto& [a, b] : lists) {
            const Bytes ka = NewKey().Tokens(a).Done();
            const Bytes kb = NewKey().Tokens(b).Done();
            const bool match = Judged(ka, kb)[0] != '0';
            similar += match;
            if (ToldApart(ka, kb)) {
              EXPECT_FALSE(match) << base << " / " << edited << " prefix " << prefix << " errors "
                                  << first << "+" << further;
              ++apart;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(similar, 1000);
  EXPECT_GT(apart, 1000) << "pairs two errors apart";
  // Words far apart are told apart when the budget allows one error in them.
  Configure({NormalC(50, 50)}, {.threshold = 50, .firstError = 3, .furtherError = 20});
  const std::pair<std::vector<std::string>, std::vector<std::string>> far[] = {
      {{"MEIER"}, {"SCHULZ"}},
      {{"ANNA"}, {"PETER"}},
      {{"MARTIN"}, {"STEFAN"}},
      {{"HAUPTSTR.", "OBEN"}, {"BERGWEG"}},
      {{"KARL", "HEINZ"}, {"OTTO", "PAUL"}}};
  for (const auto& [a, b] : far) {
    EXPECT_TRUE(ToldApart(NewKey().Tokens(a).Done(), NewKey().Tokens(b).Done())) << a[0];
  }
}

// Lists of two words far apart (no pair of characters among the first three of a word, nor
// triple among the first four, in common with the other list) cost a whole comparison only when
// their sketches fail to tell them apart: most of them must be told apart.
TEST_F(CompareTest, ASketchTellsApartMostListsWithoutACommonPair) {
  Configure({NormalC(50, 50)}, {.threshold = 50, .firstError = 3, .furtherError = 20});
  const auto leading = [](const std::vector<std::string>& words) {
    std::set<std::string> out;
    for (const std::string& w : words) {
      out.insert({w[0], w[1]});
      out.insert({w[0], w[2]});
      out.insert({w[1], w[2]});
      out.insert({w[0], w[1], w[2]});
      out.insert({w[0], w[1], w[3]});
      out.insert({w[0], w[2], w[3]});
      out.insert({w[1], w[2], w[3]});
    }
    return out;
  };
  std::mt19937 rng(20261213);
  const auto word = [&rng] {
    std::string w(4 + rng() % 6, 'A');
    for (char& c : w) c = static_cast<char>('A' + rng() % 26);
    return w;
  };
  int far = 0, apart = 0;
  while (far < 2000) {
    const std::vector<std::string> a = {word(), word()}, b = {word(), word()};
    const std::set<std::string> x = leading(a), y = leading(b);
    if (std::any_of(x.begin(), x.end(), [&y](const std::string& p) { return y.count(p) > 0; })) {
      continue;
    }
    ++far;
    const Bytes ka = NewKey().Tokens(a).Done(), kb = NewKey().Tokens(b).Done();
    ASSERT_EQ(Judged(ka, kb), "0/-1") << a[0] << " " << a[1] << " / " << b[0] << " " << b[1];
    apart += ToldApart(ka, kb);
  }
  EXPECT_GT(apart, far * 90 / 100) << apart << " of " << far;
}

TEST_F(CompareTest, ASketchSaysNothingWhereItCannotBeSure) {
  Configure({NormalC(50, 50)}, {.threshold = 50, .firstError = 3, .furtherError = 20});
  const Bytes far = NewKey().Tokens({"SCHULZ"}).Done();
  struct Case {
    const char* what;
    std::vector<std::string> words;
    bool apart;
  };
  const Case cases[] = {
      {"far", {"MEIER"}, true},
      {"a short word", {"MEIER", "JO"}, false},
      {"an initial", {"MEIER", "P."}, true},
      {"an abbreviation too long to be sure", {"MEIER", "PE."}, false},
      {"a word long enough for two errors", {"ABCDEFGHIJKLMNOPQRSTUVWXYZ"}, false},
      {"a blank in a word (not sound)", {"ME IER"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes key = NewKey().Tokens(c.words).Done();
    EXPECT_EQ(Judged(key, far), "0/-1");
    EXPECT_EQ(ToldApart(key, far), c.apart);
    EXPECT_EQ(ToldApart(far, key), c.apart);
  }
  // An initial matches the words with its letter.
  const Bytes initial = NewKey().Tokens({"MEIER", "S."}).Done();
  EXPECT_NE(Judged(initial, far), "0/-1");
  EXPECT_FALSE(ToldApart(initial, far));
  EXPECT_FALSE(ToldApart(far, initial));
  // Names of one identifier group match whatever their characters.
  map_.groups = {{1, 1}, {2, 1}};
  TComponentEntry names = NormalC(50, 50);
  names.useFirstNames = true;
  Configure({names}, {.threshold = 50, .firstError = 3, .furtherError = 20});
  const Bytes hans = NewKey().Names({{1, "HANS"}}).Done();
  const Bytes johannes = NewKey().Names({{2, "JOHANNES"}}).Done();
  EXPECT_NE(Judged(hans, johannes), "0/-1");
  EXPECT_FALSE(ToldApart(hans, johannes));
  // A threshold above the most points: no pair is similar, and a damaged key still ends with
  // its error, so there are no sketches.
  Configure({NormalC(50, 50)}, {.threshold = 101});
  EXPECT_EQ(compare_->SketchWords(), 0);
}

class DamagedKeyTest : public CompareTest {
 protected:
  void SetUp() override {
    TComponentEntry names = NormalC(10);
    names.useFirstNames = true;
    map_.groups = {{1, 1}, {2, 2}};
    Configure({NormalC(10, 10), TextC(10), HouseC(5, 10, 20, 5), names}, {.threshold = 1});
    good_ = NewKey()
                .Tokens({"MEIER", "H."})
                .Text("10115")
                .House(12, 14)
                .Names({{1, "HANS"}, {0, "PETER"}})
                .Done();
  }
  Bytes good_;
};

TEST_F(DamagedKeyTest, DamagedComponentsEndWithTheTextOfTheirKind) {
  auto with = [&](int component, std::vector<int> raw) {
    Key k = NewKey();
    component == 0 ? k.Raw(raw) : k.Tokens({"MEIER", "H."});
    component == 1 ? k.Raw(raw) : k.Text("10115");
    component == 2 ? k.Raw(raw) : k.House(12, 14);
    component == 3 ? k.Raw(raw) : k.Names({{1, "HANS"}, {0, "PETER"}});
    return k.Done();
  };
  struct Case {
    const char* what;
    Bytes damaged;
    std::string kind;
  };
  const Case cases[] = {
      {"31 tokens", with(0, {31}), "Normal"},
      {"token of length 0", with(0, {1, 0}), "Normal"},
      {"token beyond the key", with(3, {1, 0, 0, 0, 200, 'H'}), "Normal"},
      {"identifier beyond the key", with(3, {2, 1, 0, 0, 1, 'H', 2}), "Normal"},
      {"text count 2", with(1, {2, 1, 'X'}), "POBox"},
      {"text beyond the key", with(1, {1, 250, 'X'}), "POBox"},
      {"house number count 2", with(2, {2, 6, 12, 0, 12, 0, 6, 0}), "HouseNo"},
      {"house number length 5", with(2, {1, 5, 12, 0, 12, 0, 6, 0, 0}), "HouseNo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FatalTextOf([&] { Compare(c.damaged, good_); }), "TCompare.Similar " + c.kind + " A");
    EXPECT_EQ(FatalTextOf([&] { Compare(good_, c.damaged); }), "TCompare.Similar " + c.kind + " B");
  }
}

TEST_F(DamagedKeyTest, OffsetsOutsideTheKeyEndWithTheTextOfTheirKind) {
  struct Case {
    const char* what;
    int component;
    int offset;
    std::string kind;
  };
  const int keyStart = layout_.matchKeyPosition - 1;
  const Case cases[] = {
      {"before the key", 1, keyStart - 1, "POBox"},
      {"at the record's start", 2, 0, "HouseNo"},
      {"at the key's end", 0, static_cast<int>(good_.size()), "Normal"},
      {"far beyond", 3, 65535, "Normal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes damaged = good_;
    damaged[static_cast<std::size_t>(kHeader + 2 * c.component)] =
        static_cast<std::uint8_t>(c.offset);
    damaged[static_cast<std::size_t>(kHeader + 2 * c.component + 1)] =
        static_cast<std::uint8_t>(c.offset >> 8);
    EXPECT_EQ(FatalTextOf([&] { Compare(damaged, good_); }), "TCompare.Similar " + c.kind + " A");
    EXPECT_EQ(FatalTextOf([&] { Compare(good_, damaged); }), "TCompare.Similar " + c.kind + " B");
  }
}

TEST_F(DamagedKeyTest, TheLayoutsKeyLengthBoundsTheKey) {
  // The record holds the whole key, but its layout says the key is 10 bytes shorter.
  layout_.matchKeyLength =
      static_cast<std::uint16_t>(good_.size() - (layout_.matchKeyPosition - 1) - 10);
  EXPECT_EQ(FatalTextOf([&] { Compare(good_, good_); }), "TCompare.Similar Normal A");
}

TEST_F(DamagedKeyTest, KeysCutAtEveryPositionNeverReadPastTheirEnd) {
  ASSERT_EQ(Compare(good_, good_), (Outcome{5, 60}));
  for (std::size_t cut = 0; cut < good_.size(); ++cut) {
    SCOPED_TRACE(cut);
    const ExactBuffer whole(good_);
    const ExactBuffer part(good_, cut);
    std::int32_t score = 0;
    const std::string ab =
        FatalTextOf([&] { compare_->Similar(layout_, layout_, score, whole.Span(), part.Span()); });
    const std::string ba =
        FatalTextOf([&] { compare_->Similar(layout_, layout_, score, part.Span(), whole.Span()); });
    EXPECT_TRUE(kDamageTexts.count(ab)) << ab;
    EXPECT_EQ(ab.back(), 'A');
    EXPECT_TRUE(kDamageTexts.count(ba)) << ba;
    EXPECT_EQ(ba.back(), 'B');
  }
}

TEST_F(DamagedKeyTest, FlippedBytesGiveAVerdictOrTheFatalText) {
  int fatal = 0;
  int verdicts = 0;
  for (std::size_t at = 0; at < good_.size(); ++at) {
    for (int value : {0, 1, 2, 6, 30, 31, 0x2E, 0x20, 0xFF}) {
      SCOPED_TRACE(::testing::Message() << "byte " << at << " = " << value);
      Bytes damaged = good_;
      damaged[at] = static_cast<std::uint8_t>(value);
      for (bool damagedIsA : {true, false}) {
        Outcome o;
        const std::string text = FatalTextOf(
            [&] { o = damagedIsA ? Compare(damaged, good_) : Compare(good_, damaged); });
        if (text.empty()) {
          EXPECT_NE(Mirrored(o.verdict), -1) << o.verdict;
          ++verdicts;
        } else {
          EXPECT_TRUE(kDamageTexts.count(text)) << text;
          EXPECT_EQ(text.back(), damagedIsA ? 'A' : 'B');
          ++fatal;
        }
      }
    }
  }
  EXPECT_GT(fatal, 0);
  EXPECT_GT(verdicts, 0);
}

TEST_F(DamagedKeyTest, PackedKeysGiveTheVerdictsAndErrorsOfTheirRecords) {
  std::vector<Bytes> keys;
  for (std::size_t at = 0; at < good_.size(); ++at) {
    for (int value : {0, 1, 2, 6, 30, 31, 0x2E, 0x20, 0xFF}) {
      keys.push_back(good_);
      keys.back()[at] = static_cast<std::uint8_t>(value);
    }
  }
  const std::size_t offsetsEnd = kHeader + 2 * components_;
  for (std::size_t cut = offsetsEnd; cut < good_.size(); ++cut) {
    keys.emplace_back(good_.begin(), good_.begin() + static_cast<std::ptrdiff_t>(cut));
  }
  int sound = 0, fatal = 0;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const Bytes& key = keys[k];
    SCOPED_TRACE(::testing::Message() << "key " << k << " of " << key.size() << " bytes");
    for (const bool keyIsA : {true, false}) {
      const Bytes& a = keyIsA ? key : good_;
      const Bytes& b = keyIsA ? good_ : key;
      const std::string plain = Judged(a, b);
      EXPECT_EQ(Judged(a, b, true, false), plain);
      EXPECT_EQ(Judged(a, b, false, true), plain);
      EXPECT_EQ(Judged(a, b, true, true), plain);
      fatal += kDamageTexts.count(plain) != 0;
      const ExactBuffer e(key);
      if (compare_->SoundKey(layout_, e.Span())) {
        EXPECT_FALSE(kDamageTexts.count(plain)) << "a sound key never ends with an error";
        EXPECT_EQ(Judged(a, b, true, true, /*sound=*/true), plain);
        ++sound;
      }
    }
  }
  EXPECT_GT(sound, 0);
  EXPECT_GT(fatal, 0);
  // A record cut within its offsets has no packed key: it is compared as it is.
  for (std::size_t cut = 0; cut < offsetsEnd; ++cut) {
    const ExactBuffer part(good_, cut);
    EXPECT_EQ(TCompare::PackedKeySize(layout_, part.Span(), components_), -1) << cut;
    EXPECT_FALSE(compare_->SoundKey(layout_, part.Span())) << cut;
  }
}

}  // namespace
}  // namespace vld

void* operator new(std::size_t size) {
  if (vld::gCounting) ++vld::gAllocations;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
