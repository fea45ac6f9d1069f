// Record comparison: decides whether two match records are duplicates.
//
// TCompare reads only the match keys of the two records (written by key building), compares
// them component by component in the comparison order of the parameter set, adds up points and
// returns a verdict code with a score. The class matcher calls Similar for every pair of records
// it considers, so Similar allocates nothing and stops as soon as the components still to come
// cannot lift the pair to the threshold ("Schwellenwert").
//
// Call order: CreateIn<TCompare>(space), Init(set, identifiers, boundary table) once per task,
// then Similar(...) per pair; the set, the identifier map and the records must stay alive while
// Similar runs. One TCompare per thread (Similar keeps its token readers in the object).
//
// Verdict codes:
//   0           not similar (score -1)
//   5           similar, neither record has the higher bonus
//   2           similar, the second record (B) has the higher bonus (bonus balance negative)
//   8           similar, the first record (A) has the higher bonus (bonus balance positive)
//   3           similar, replication flag 1: only B has a value in a component with "Replizieren"
//   9           similar, replication flag 2: only A has such a value
//   6           similar, replication flags 1 and 2
//   1, 4, 10, 7 the threshold was reached only through minimum points ("Bonus 2"), replication
//               flags 0, 1, 2, 3 respectively
// The score is the points without minimum points, for 1, 4, 10 and 7 the points with them.
//
// Where a record's match key ends: at the end of the record as handed to Similar (records leave
// key building with their used length) or at matchKeyPosition - 1 + matchKeyLength of its layout,
// whichever comes first. Component offsets (u16 at the layout's componentOffsetsPosition, one per
// component of the component list) are byte distances from the record's first byte to the
// component's count byte and must point into the match key. Nothing outside the record's offset
// array and match key is ever read: a component that would be read beyond the key's end, a count
// the key format does not allow, a token of length 0 or a Hausnummer value whose length byte is
// not 6 is a damaged key and ends with the fatal error of its component kind and side:
// "TCompare.Similar Normal A", "... Normal B", "... POBox A", "... POBox B" (Text and Postfach),
// "... HouseNo A", "... HouseNo B".
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/pipeline/file_layout.h"
#include "engine/runtime/origin.h"
#include "matching/identifier_map.h"
#include "matching/match_params.h"

namespace vld {

// One side of a token-list comparison: reads the tokens of one Normal component of one record
// as a continuous text that crosses token boundaries, and keeps which tokens have been matched.
// Tokens are numbered 1..30; bit k of a mask stands for token k.
class TTokenReader {
 public:
  static constexpr std::int32_t kMaxTokens = 30;

  // Binds the reader to its partner and to the 256-byte boundary table. The reader of record B
  // sets its crossing flag X for good (`alwaysCrossing`); the reader of A sets it only while it
  // skips a character (ReadSkipping).
  void Bind(TTokenReader* partner, const std::uint8_t* boundaryTable, bool alwaysCrossing);

  // Takes the tokens of the Normal component whose count byte is key[at]; the key ends before
  // key[keyEnd]. `prefix` is the component's "Prefix", `identifiers` its "Vornamen benutzen"
  // (every token is preceded by its 3-byte identifier). Clears the matched tokens. Returns false
  // for a damaged component: more than 30 tokens, a token of length 0, or a token that does not
  // end inside the key.
  bool Setup(const std::uint8_t* key, std::int32_t at, std::int32_t keyEnd, bool prefix,
             bool identifiers);

  std::int32_t Count() const { return n_; }
  // One beyond the last byte of the component taken by Setup.
  std::int32_t End() const { return end_[n_]; }
  // True when a token holds a blank, which ends a token comparison wherever it stands.
  bool HoldsBlank() const;
  // The pairs of characters among the first three of every token as a set, and the triples
  // among the first four as another (TCompare sketches), each set in two words of 64 bits
  // under two hashes; all bits when a token is shorter than three characters, holds an
  // abbreviation among them, or is `longWord` characters or longer (long enough for a second
  // one-character error). A list with a token of three characters has all bits as triples.
  // The fifth word holds the first letters of all tokens (bits 0..31) and of the tokens
  // shorter than `shortWord` with an abbreviation among their first three characters (bits
  // 32..63), which match only a word with the same first letter; the pairs and triples are
  // those of the other tokens.
  void LeadingPairs(std::int32_t longWord, std::int32_t shortWord, std::uint64_t bits[5]) const;
  // Tokens matched so far (m) and by the current token comparison (q).
  std::int32_t Matched() const { return m_; }
  std::int32_t MatchedNow() const { return q_; }
  bool IsMatched(std::int32_t k) const { return (mask_ >> k) & 1u; }

  // Starts a token comparison at token k: returns the token's identifier (0 without identifiers)
  // and resets the comparison state (crossing position, length budget, pending counter,
  // tentative marks).
  std::uint32_t Start(std::int32_t k);
  // Token k counts as matched at once.
  void Mark(std::int32_t k);
  // Token k counts as matched when the comparison commits.
  void Tentative(std::int32_t k);
  void Commit();

  // The next character without reading it: inside the token its next character, at the token's
  // end the first character of the next token (not through the boundary table), after the last
  // token a blank.
  std::uint8_t Peek() const;
  // Reads the next character; at the end of a token crosses into the next token (see compare.cc).
  std::uint8_t Read() {
    if (pos_ < tokenEnd_) return key_[pos_++];
    return Cross();
  }
  // Reads one character with the crossing flag X set.
  std::uint8_t ReadSkipping();
  // Moves the read position to the end of the current token (the rest of an abbreviated word is
  // skipped).
  void SkipToTokenEnd() {
    if (pos_ < tokenEnd_) pos_ = tokenEnd_;
  }
  bool AtTokenEnd() const { return pos_ >= tokenEnd_; }
  // True right after a token boundary was crossed, before any further character was read.
  bool JustCrossed() const { return pos_ == x_; }
  // True when the reader has crossed the end of its last token.
  bool PastEnd() const { return pos_ > tokenEnd_; }

  // The length budget L of the character errors.
  std::int32_t Budget() const { return budget_; }
  void Charge(std::int32_t e) { budget_ -= e; }
  // Pending counter d: the comparison may run over d token boundaries before it commits.
  void SetPending(std::int32_t d) { pending_ = d; }

 private:
  std::uint8_t Cross();

  const std::uint8_t* table_ = nullptr;
  TTokenReader* partner_ = nullptr;
  bool crossing_ = false;  // X
  bool alwaysCrossing_ = false;
  bool prefix_ = false;       // P
  bool identifiers_ = false;  // I
  const std::uint8_t* key_ = nullptr;
  std::int32_t n_ = 0;
  // Per token k (1..n): index of its first character, one beyond its last, its identifier.
  std::array<std::int32_t, kMaxTokens + 1> start_{};
  std::array<std::int32_t, kMaxTokens + 1> end_{};
  std::array<std::uint32_t, kMaxTokens + 1> id_{};
  std::uint32_t mask_ = 0;  // M
  std::int32_t m_ = 0;
  std::int32_t j_ = 0;
  std::int32_t pos_ = 0;
  std::int32_t tokenEnd_ = 0;
  std::int32_t x_ = -1;  // read position right after the last boundary crossed; -1 after Start
  std::int32_t q_ = 0;
  std::int32_t budget_ = 0;          // L
  std::int32_t pending_ = 0;         // d
  std::uint32_t tentativeMask_ = 0;  // M2
  std::int32_t tentative_ = 0;       // u
};

// Matched tokens on each side of one Normal component (mA, mB).
struct TTokenCounts {
  std::int32_t a = 0;
  std::int32_t b = 0;
  bool operator==(const TTokenCounts&) const = default;
};

namespace compare_internal {

// A Hausnummer value: range from..to and the digit set of the first number.
struct HouseNumber {
  std::int32_t from = 0;
  std::int32_t to = 0;
  std::int32_t digits = 0;
};

// "Quer" beyond the delta (points only for the same digits), "Schwach" for overlapping ranges
// or numbers of different parity, "Stark" otherwise.
inline std::int64_t HouseNumberPoints(const HouseNumber& x, const HouseNumber& y,
                                      std::int32_t delta, std::int32_t strong, std::int32_t weak,
                                      std::int32_t across) {
  if (y.to + delta < x.from || x.to + delta < y.from) return x.digits == y.digits ? across : 0;
  if (y.to < x.from || x.to < y.from || ((x.from ^ y.from) & 1) != 0) return weak;
  return strong;
}

// True when the sketch words of a Normal component (five per side, both present) leave open
// that a token matches: a common pair and a common triple of two words, or an initial and a
// word with its letter.
inline bool MayMatch(const std::uint64_t* a, const std::uint64_t* b) {
  if ((a[0] & b[0]) != 0 && (a[1] & b[1]) != 0 && (a[2] & b[2]) != 0 && (a[3] & b[3]) != 0) {
    return true;
  }
  return ((a[4] >> 32) & b[4] & 0xFFFFFFFF) != 0 || ((b[4] >> 32) & a[4] & 0xFFFFFFFF) != 0;
}

// The Hausnummer of a sketch word.
inline HouseNumber HouseNumberOf(std::uint64_t word) {
  return {static_cast<std::int32_t>(word & 0xFFFF),
          static_cast<std::int32_t>((word >> 16) & 0xFFFF),
          static_cast<std::int32_t>((word >> 32) & 0xFFFF)};
}

}  // namespace compare_internal

class TCompare : public TOrigin {
 public:
  using TOrigin::Init;

  // Configures the comparison from the task's checked set: "Schwellenwert", "erster
  // 1-Zeichen-Fehler", "weitere 1-Zeichen-Fehler", the score ceiling, the comparison order and
  // the derived values of every component. `boundaryTable` is the compare table of the phonetic
  // table (copied). REQUIRES: `set` and `identifiers` outlive this object; the set has been
  // checked (component list and comparison order built, component values derived).
  void Init(const TParameterStore& set, const TIdentifierMap& identifiers,
            std::span<const std::uint8_t, 256> boundaryTable);

  // Compares record A (first) with record B (second), each with the layout of its input file.
  // Returns the verdict code and sets `score` (see above). `soundKeys`: the caller has found
  // both keys sound (SoundKey); the comparison then takes the cheap components first, the
  // Normal ones with the fewest token pairs first, and may stop sooner, with the same verdict
  // and score. (On a damaged key the order decides which fatal error comes first, or whether
  // one comes at all.)
  int Similar(const TFileLayout& layoutA, const TFileLayout& layoutB, std::int32_t& score,
              std::span<const std::uint8_t> recordB, std::span<const std::uint8_t> recordA,
              bool soundKeys = false);

  // True when no component of the record's key is damaged and no token holds a blank: Similar
  // then ends with a verdict whatever the other record and the order of the components, and
  // two equal token lists match token for token.
  bool SoundKey(const TFileLayout& layout, std::span<const std::uint8_t> record) const;

  // Sketches: a few words per component of a record, kept side by side for the records of a
  // class, that show for most pairs far apart that they cannot reach the threshold, without
  // reading their keys. A Normal component's words are the set of character pairs among the
  // first three characters of its tokens, and of triples among the first four. A token
  // comparison allows one character error in a word shorter than the two error costs together,
  // and is mended after it only by a substitution, a swap or an extra character: whatever way
  // two words match, some pair of A's first three characters equals some pair of B's (the
  // first two of both when nothing is amiss, A's first and third against B's first two after
  // an extra character in A, and so on), and likewise some triple among the first four. Two
  // lists without a common pair or without a common triple match no token. Each set is kept
  // under two hashes, in a word of 64 bits each: a common member sets a common bit in both, and
  // lists far apart rarely share a bit in both. An initial ("H.", shorter than the first
  // error costs) allows no character error at all: it matches only a word with its first
  // letter, and the fifth word keeps the first letters of the list and of its initials apart
  // from the pairs of its words. Hausnummer is kept whole, Text and Postfach as a hash of the
  // value. The words of a record whose key is not sound say nothing.
  //
  // Words per sketch (five per Normal component, two per other); 0 when the set has too many
  // components for sketches (or a threshold above its most points).
  std::int32_t SketchWords() const { return sketchWords_; }
  // The word that says nothing (the words of a record without a sound key).
  static constexpr std::uint64_t kUnknownWord = ~std::uint64_t{0};
  // Writes the record's sketch (SketchWords() words; none when `sketch` is null) and returns
  // SoundKey. REQUIRES SketchWords() > 0 for a sketch.
  bool SoundKey(const TFileLayout& layout, std::span<const std::uint8_t> record,
                std::uint64_t* sketch) const;
  // True when the records of the two sketches are surely not similar: Similar on them returns
  // 0 (on keys that are not sound it may instead end with a fatal error, so such a sketch is
  // never apart).
  bool Apart(const std::uint64_t* a, const std::uint64_t* b) const;

  // The sketch test of one record A against many B, a row of the pairs of a large class: A's
  // side is worked out once (SketchRow), and the B are tested a few at a time side by side.
  static constexpr std::int32_t kMostSketched = 8;
  // The words of a component's sketch: five for a Normal component, two otherwise.
  static constexpr std::int32_t SketchWordsOf(ComponentKind kind) {
    return kind == ComponentKind::kNormal ? 5 : 2;
  }
  static constexpr std::int32_t kMostSketchWords = 5 * kMostSketched;
  struct TSketchRow {
    enum Test : std::int32_t { kTokens, kEqual, kHouseNumber, kPresence };
    // A component whose sketch of A says something.
    struct Part {
      Test test = kPresence;  // kPresence: A's side is empty
      std::int32_t word = 0;  // the component's first word in a sketch
      std::int32_t presence = 0;  // the word that is 0 when a side is empty
      std::uint64_t x0 = 0, x1 = 0, x2 = 0, x3 = 0, x4 = 0;  // A's words (two or five)
      // Lost when B's side is present and does not match (kTokens, kEqual, kPresence), or
      // when it is empty.
      std::int64_t miss = 0, empty = 0;
      // Hausnummer: A's range and digits, and the component's points.
      std::int64_t from = 0, to = 0, digits = 0;
      std::int64_t delta = 0, strong = 0, weak = 0, across = 0;
      std::int64_t upperLimit = 0, bonus2 = 0, maxScore = 0;
    };
    std::array<Part, kMostSketched> parts;
    std::int32_t count = 0;
  };
  void SketchRow(const std::uint64_t* a, TSketchRow& row) const;
  // Tests the sketches from .. to - 1 laid out word by word: word w of sketch j lies at
  // b[w * stride + j]. Writes the numbers of those that are not Apart from the row's A to
  // `near`, in ascending order, and returns how many. The sketches are tested four or eight at a
  // time (eight where the processor has 512-bit integer vectors), so the words of up to seven
  // sketches beyond the last are read. REQUIRES: from < to; the words of the sketches up to
  // to + kLanesBeyond - 1 can be read; `near` has room for to - from + kLanesBeyond.
  std::uint32_t NotApart(const TSketchRow& row, const std::uint64_t* b, std::size_t stride,
                         std::uint32_t from, std::uint32_t to, std::uint32_t* near) const;
  static constexpr std::uint32_t kLanesBeyond = 8;
  // Whether NotApart tests eight sketches at a time; tests switch to four and back. REQUIRES:
  // eight only where the processor has AVX-512.
  static bool EightLanes() { return eightLanes_; }
  static void SetEightLanes(bool eight) { eightLanes_ = eight; }

  // Packed keys: a record's component offsets and its match key copied side by side, so that a
  // comparison of records far apart in memory reads two or three cache lines per record instead
  // of the record's whole breadth. Similar on packed keys (layout PackedLayout) gives the
  // verdict, the score and the fatal error it gives on the records themselves: an offset that
  // points outside the key is packed as 0, which lies before the packed key.
  //
  // The bytes of the packed key of `record` for a set of `components` components, or -1 when
  // the record does not hold all offsets (such a record is compared as it is).
  static std::int32_t PackedKeySize(const TFileLayout& layout,
                                    std::span<const std::uint8_t> record,
                                    std::int32_t components);
  // Writes the packed key (PackedKeySize bytes, REQUIRES it to be 0 or more) to `out`.
  static void PackKey(const TFileLayout& layout, std::span<const std::uint8_t> record,
                      std::int32_t components, std::uint8_t* out);
  // The layout of packed keys: the offsets first, the key right behind them.
  static TFileLayout PackedLayout(std::int32_t components);

  // mA and mB of the Normal component `component` (0-based index into the component list) of
  // two records, as Similar counts them; {0, 0} when a side is empty. Raises the range error for
  // a component that is not Normal. For tests and diagnostics.
  TTokenCounts MatchTokens(std::int32_t component, const TFileLayout& layoutA,
                           const TFileLayout& layoutB, std::span<const std::uint8_t> recordB,
                           std::span<const std::uint8_t> recordA);

 private:
  // A component as the comparison needs it, in comparison order.
  struct Component {
    ComponentKind kind = ComponentKind::kText;
    bool prefix = false;
    bool identifiers = false;
    bool replicate = false;
    std::int32_t index = 0;  // in the component list (its offset slot)
    std::int32_t delta = 0, base = 0, relative = 0, absolute = 0;
    std::int32_t upperLimit = 0, bonus0 = 0, bonus1 = 0, bonus2 = 0;
    std::int32_t bonusMask = 0, maxScore = 0;
  };
  // Where a record's component offsets and match key lie.
  struct KeyView {
    const std::uint8_t* bytes = nullptr;
    std::int32_t offsets = 0;      // index of the first offset
    std::int32_t offsetCount = 0;  // offsets that lie inside the record
    std::int32_t keyStart = 0;
    std::int32_t keyEnd = 0;
  };
  [[gnu::always_inline]] static KeyView ViewOf(const TFileLayout& layout,
                                               std::span<const std::uint8_t> record);
  // Index of the count byte of component `index`, or the fatal error of `kind` for `side`.
  [[gnu::always_inline]] static std::int32_t CountByteOf(const KeyView& key, std::int32_t index,
                                                         ComponentKind kind, int side);
  // Points of a pair so far: with minimum points, without, the bonus balance, the replication
  // flags, and the most the components still to come can add; and whether both keys are sound.
  struct TTally {
    std::int64_t total = 0;
    std::int64_t plain = 0;
    std::int64_t balance = 0;
    int flags = 0;
    std::int64_t remaining = 0;
    bool soundKeys = false;
  };
  // What component `c` loses of its maximum when it scores `points` (sketches).
  static std::int64_t Lost(const Component& c, std::int64_t points) {
    return c.maxScore -
           std::max<std::int64_t>(std::min<std::int64_t>(points, c.upperLimit), c.bonus2);
  }
  // Adds the points of component `c`; false when the pair can no longer reach the threshold.
  [[gnu::always_inline]] bool Add(const Component& c, const KeyView& a, const KeyView& b,
                                  TTally& tally);
  static int NotSimilar(std::int32_t& score);
  int Conclude(const TTally& tally, std::int32_t& score) const;
  // Sets with more components than this take theirs in a fixed order on sound keys too.
  static constexpr std::int32_t kMostOrdered = 16;
  // `soundKeys`: equal token lists count as matched without the walk.
  std::int64_t NormalPoints(const Component& c, const KeyView& a, std::int32_t atA,
                            const KeyView& b, std::int32_t atB, bool soundKeys);
  void SetupReaders(const Component& c, const KeyView& a, std::int32_t atA, const KeyView& b,
                    std::int32_t atB);
  void CompareTokenLists();
  void CompareTokens(std::int32_t t, std::int32_t u);

  std::int32_t sketchWords_ = 0;
  // The components in the order Apart adds up what they miss: Hausnummer, Text and Postfach,
  // then the Normal ones by their maximum score, smallest first (a pair far apart has missed
  // enough after the fewest of them).
  std::array<std::int32_t, kMostSketched> sketchOrder_{};
  static bool eightLanes_;
  // A component's sketch word that is 0 when its side is empty: the first letters of a Normal
  // component, the only word of the others.
  static std::int32_t PresenceWord(ComponentKind kind) {
    return kind == ComponentKind::kNormal ? 4 : 0;
  }
  // The first word of each component's sketch.
  std::array<std::int32_t, kMostSketched> sketchAt_{};
  std::int64_t slack_ = 0;  // the most points a similar pair can lose against the sum of maxima

  std::int64_t threshold_ = 0;
  std::int32_t firstError_ = 0;
  std::int32_t furtherError_ = 0;
  std::int64_t scoreCeiling_ = 0;
  const TIdentifierMap* identifiers_ = nullptr;
  std::array<std::uint8_t, 256> boundaryTable_{};
  Component* components_ = nullptr;     // in comparison order
  Component* cheapestFirst_ = nullptr;  // the same, Hausnummer, Text and Postfach first
  std::int32_t componentCount_ = 0;
  TTokenReader a_;
  TTokenReader b_;
};

static_assert(TCompare::SketchWordsOf(ComponentKind::kNormal) * TCompare::kMostSketched <=
              TCompare::kMostSketchWords);

// The pairs judged first call this for every pair: it stays inline.
[[gnu::always_inline]] inline bool TCompare::Apart(const std::uint64_t* a,
                                                   const std::uint64_t* b) const {
  // The points every component surely misses of its maximum, against what the pair may miss.
  std::int64_t loss = 0;
  for (std::int32_t k = 0; k < componentCount_; ++k) {
    const std::int32_t i = sketchOrder_[k];
    const std::uint64_t* x = a + sketchAt_[i];
    const std::uint64_t* y = b + sketchAt_[i];
    if (x[0] == kUnknownWord || y[0] == kUnknownWord) continue;
    const Component& c = components_[i];
    const bool hasA = x[PresenceWord(c.kind)] != 0;
    const bool hasB = y[PresenceWord(c.kind)] != 0;
    std::int64_t o;
    if (hasA && hasB) {
      switch (c.kind) {
        case ComponentKind::kNormal:
          if (compare_internal::MayMatch(x, y)) continue;
          o = 0;  // no token matches
          break;
        case ComponentKind::kHausnummer:
          o = compare_internal::HouseNumberPoints(compare_internal::HouseNumberOf(x[0]),
                                                  compare_internal::HouseNumberOf(y[0]), c.delta,
                                                  c.relative, c.base, c.absolute);
          break;
        default:
          if (x[0] == y[0]) continue;
          o = 0;
          break;
      }
    } else if (hasA || hasB) {
      o = c.bonus1;
    } else {
      o = c.bonus0;
    }
    loss += Lost(c, o);
    if (loss > slack_) return true;
  }
  return false;
}

}  // namespace vld
