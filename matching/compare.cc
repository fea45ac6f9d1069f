#include "matching/compare.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "platform/checked.h"
#include "platform/fatal.h"

namespace vld {
namespace {

using compare_internal::HouseNumber;
using compare_internal::HouseNumberPoints;

constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kAbbreviation = '.';

// Verdicts by replication flags: 0..3 reached only through minimum points, 4..7 otherwise.
constexpr std::array<int, 8> kVerdicts = {1, 4, 10, 7, 5, 3, 9, 6};

constexpr int kSideA = 0;
constexpr int kSideB = 1;

[[noreturn]] void DamagedKey(ComponentKind kind, int side) {
  switch (kind) {
    case ComponentKind::kText:
    case ComponentKind::kPostfach:
      Fatal(side == kSideA ? "TCompare.Similar POBox A" : "TCompare.Similar POBox B");
    case ComponentKind::kHausnummer:
      Fatal(side == kSideA ? "TCompare.Similar HouseNo A" : "TCompare.Similar HouseNo B");
    default:
      Fatal(side == kSideA ? "TCompare.Similar Normal A" : "TCompare.Similar Normal B");
  }
}

std::uint16_t U16At(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// A Hausnummer value: range from..to and the digit set of the first number.

// count byte, length byte 6, from, to, digit set
bool HouseNumberFits(const std::uint8_t* bytes, std::int32_t at, std::int32_t keyEnd) {
  return keyEnd - at >= 8 && bytes[at + 1] == 6;
}

HouseNumber ReadHouseNumber(const std::uint8_t* bytes, std::int32_t at, std::int32_t keyEnd,
                            int side) {
  if (!HouseNumberFits(bytes, at, keyEnd)) DamagedKey(ComponentKind::kHausnummer, side);
  return {U16At(bytes + at + 2), U16At(bytes + at + 4), U16At(bytes + at + 6)};
}

// Sketch words: all bits say nothing; a present Hausnummer, Text or Postfach carries the top
// bit, so that it is never 0 (absent) nor all bits.
constexpr std::uint64_t kUnknown = TCompare::kUnknownWord;
constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;

std::uint64_t HouseNumberWord(const HouseNumber& h) {
  return kPresent | static_cast<std::uint64_t>(h.from) | (static_cast<std::uint64_t>(h.to) << 16) |
         (static_cast<std::uint64_t>(h.digits) << 32);
}

std::uint64_t ValueWord(std::span<const std::uint8_t> value) {
  std::uint32_t h = 2166136261u;
  for (const std::uint8_t c : value) h = (h ^ c) * 16777619u;
  return kPresent | h;
}

// count byte, then the value as a short string
bool SingleValueFits(const std::uint8_t* bytes, std::int32_t at, std::int32_t keyEnd) {
  return keyEnd - at >= 2 && keyEnd - (at + 2) >= bytes[at + 1];
}

// The short string of a Text or Postfach value (after its count byte), checked against the key.
std::span<const std::uint8_t> ReadSingleValue(const std::uint8_t* bytes, std::int32_t at,
                                              std::int32_t keyEnd, ComponentKind kind, int side) {
  if (!SingleValueFits(bytes, at, keyEnd)) DamagedKey(kind, side);
  return {bytes + at + 2, static_cast<std::size_t>(bytes[at + 1])};
}

}  // namespace

// ---- TTokenReader ---------------------------------------------------------------------------

void TTokenReader::Bind(TTokenReader* partner, const std::uint8_t* boundaryTable,
                        bool alwaysCrossing) {
  partner_ = partner;
  table_ = boundaryTable;
  alwaysCrossing_ = alwaysCrossing;
  crossing_ = alwaysCrossing;
}

bool TTokenReader::Setup(const std::uint8_t* key, std::int32_t at, std::int32_t keyEnd, bool prefix,
                         bool identifiers) {
  key_ = key;
  prefix_ = prefix;
  identifiers_ = identifiers;
  mask_ = 0;
  m_ = 0;
  end_[0] = at + 1;
  const std::int32_t n = key[at];
  if (n > kMaxTokens) return false;
  std::int32_t p = at + 1;
  for (std::int32_t k = 1; k <= n; ++k) {
    if (identifiers) {
      if (keyEnd - p < 3) return false;
      id_[k] = static_cast<std::uint32_t>(key[p]) | (static_cast<std::uint32_t>(key[p + 1]) << 8) |
               (static_cast<std::uint32_t>(key[p + 2]) << 16);
      p += 3;
    } else {
      id_[k] = 0;
    }
    if (keyEnd - p < 1) return false;
    const std::int32_t length = key[p++];
    if (length == 0 || keyEnd - p < length) return false;
    start_[k] = p;
    end_[k] = p + length;
    p += length;
  }
  n_ = n;
  return true;
}

bool TTokenReader::HoldsBlank() const {
  for (std::int32_t k = 1; k <= n_; ++k) {
    if (std::memchr(key_ + start_[k], kBlank, static_cast<std::size_t>(end_[k] - start_[k]))) {
      return true;
    }
  }
  return false;
}

void TTokenReader::LeadingPairs(std::int32_t longWord, std::int32_t shortWord,
                                std::uint64_t bits[5]) const {
  std::fill_n(bits, 5, 0);
  // Each set twice, with two hashes (two parts of one product): a common member sets a common
  // bit in both.
  const auto set = [](std::uint64_t* words, std::uint32_t characters) {
    const std::uint64_t h = characters * 0x9E3779B97F4A7C15ull;
    words[0] |= std::uint64_t{1} << (h >> 58);
    words[1] |= std::uint64_t{1} << ((h >> 52) & 63);
  };
  const auto letter = [](std::uint8_t c) { return std::uint64_t{1} << (c & 31); };
  bool triples = true;
  for (std::int32_t k = 1; k <= n_; ++k) {
    const std::int32_t length = end_[k] - start_[k];
    const std::uint8_t* c = key_ + start_[k];
    if (c[0] == kAbbreviation) {
      std::fill_n(bits, 5, kUnknown);
      return;
    }
    bits[4] |= letter(c[0]);
    const bool abbreviated =
        (length > 1 && c[1] == kAbbreviation) || (length > 2 && c[2] == kAbbreviation);
    if (abbreviated && length < shortWord) {
      // Too short for a character error: it matches only a word with its first letter.
      bits[4] |= letter(c[0]) << 32;
      continue;
    }
    if (length < 3 || length >= longWord || abbreviated) {
      std::fill_n(bits, 5, kUnknown);
      return;
    }
    set(bits, c[0] << 8 | c[1]);
    set(bits, c[0] << 8 | c[2]);
    set(bits, c[1] << 8 | c[2]);
    if (length < 4 || c[3] == kAbbreviation) {
      triples = false;
      continue;
    }
    const std::uint32_t x = c[0] << 16, y = c[1] << 8, z = c[2], w = c[3];
    set(bits + 2, x | y | z);
    set(bits + 2, x | y | w);
    set(bits + 2, x | z << 8 | w);
    set(bits + 2, y << 8 | z << 8 | w);
  }
  if (!triples) bits[2] = bits[3] = kUnknown;
}

std::uint32_t TTokenReader::Start(std::int32_t k) {
  j_ = k;
  pos_ = start_[k];
  tokenEnd_ = end_[k];
  x_ = -1;
  q_ = 0;
  budget_ = end_[k] - start_[k];
  tentative_ = 0;
  tentativeMask_ = mask_;
  pending_ = 0;
  return id_[k];
}

void TTokenReader::Mark(std::int32_t k) {
  const std::uint32_t bit = 1u << k;
  if (mask_ & bit) return;
  tentativeMask_ |= bit;
  mask_ |= bit;
  ++m_;
  ++q_;
}

void TTokenReader::Tentative(std::int32_t k) {
  const std::uint32_t bit = 1u << k;
  if (tentativeMask_ & bit) return;
  tentativeMask_ |= bit;
  ++tentative_;
}

void TTokenReader::Commit() {
  mask_ = tentativeMask_;
  m_ += tentative_;
  q_ += tentative_;
  tentative_ = 0;
}

std::uint8_t TTokenReader::Peek() const {
  if (pos_ < tokenEnd_) return key_[pos_];
  if (pos_ == tokenEnd_ && j_ < n_) return key_[start_[j_ + 1]];
  return kBlank;
}

std::uint8_t TTokenReader::ReadSkipping() {
  crossing_ = true;
  const std::uint8_t c = Read();
  crossing_ = alwaysCrossing_;
  return c;
}

// At the end of the current token. A pair of tokens is matched when both readers cross their
// boundaries in the same step (A first, then B, whose X is set): B's crossing then commits both
// sides. With a pending counter (related first-name identifiers) the commit waits for the second
// crossing. In prefix mode a token read to its end counts at once, although the other side's
// token may go on.
//
// A reader that has run past its last token stays at the position of that last crossing, so
// every later crossing of B pairs with the end of A. The reader of A pairs the same way with a
// B that has run past its end: otherwise a word whose last letter is missing in B (SCHMIDT
// against SCHMID) would match only when the two records come in the other order.
std::uint8_t TTokenReader::Cross() {
  if (pos_ != tokenEnd_) return kBlank;  // beyond the last token
  TTokenReader& partner = *partner_;
  const bool pairs = (crossing_ && partner.pos_ == partner.x_) || partner.PastEnd();
  if (pending_ > 0) {
    Tentative(j_);
    if (--pending_ == 0) {
      partner.pending_ = 0;
      if (prefix_ || pairs) {
        partner.Commit();
        Commit();
      }
    }
  } else if (prefix_) {
    Mark(j_);
  } else {
    Tentative(j_);
    if (pairs) {
      partner.Commit();
      Commit();
    }
  }
  std::uint8_t c;
  if (j_ < n_) {
    ++j_;
    budget_ += end_[j_] - start_[j_];
    tokenEnd_ = end_[j_];
    c = table_[key_[start_[j_]]];
    pos_ = start_[j_] + 1;
  } else {
    pos_ = tokenEnd_ + 1;
    c = kBlank;
  }
  x_ = pos_;
  return c;
}

// ---- TCompare -------------------------------------------------------------------------------

void TCompare::Init(const TParameterStore& set, const TIdentifierMap& identifiers,
                    std::span<const std::uint8_t, 256> boundaryTable) {
  const TParameterFields& f = set.Fields();
  threshold_ = f.threshold;
  firstError_ = f.firstCharError;
  furtherError_ = f.furtherCharError;
  scoreCeiling_ = f.scoreCeiling;
  identifiers_ = &identifiers;
  std::copy(boundaryTable.begin(), boundaryTable.end(), boundaryTable_.begin());
  a_.Bind(&b_, boundaryTable_.data(), /*alwaysCrossing=*/false);
  b_.Bind(&a_, boundaryTable_.data(), /*alwaysCrossing=*/true);

  componentCount_ = std::max<std::int32_t>(f.componentCount, 0);
  const auto order = set.ComparisonOrder();
  if (order.size() != static_cast<std::size_t>(componentCount_)) RaiseRangeError();
  void* memory = AllocOwned(CheckedMul<std::int64_t>(componentCount_, sizeof(Component)));
  components_ = static_cast<Component*>(memory);
  for (std::int32_t i = 0; i < componentCount_; ++i) {
    const std::int32_t index = order[static_cast<std::size_t>(i)] - 1;
    const TComponentEntry& e = set.Component(index);  // checks the index
    Component* c = ::new (&components_[i]) Component;
    c->kind = e.kind;
    c->prefix = e.prefix;
    c->identifiers = e.useFirstNames;
    c->replicate = e.replicate;
    c->index = index;
    c->delta = e.wordHurdle;
    c->base = e.base;
    c->relative = e.relative;
    c->absolute = e.absolute;
    c->upperLimit = e.upperLimit;
    c->bonus0 = e.bonus0;
    c->bonus1 = e.bonus1;
    c->bonus2 = e.bonus2;
    c->bonusMask = e.bonusMask;
    c->maxScore = e.maxScore;
  }
  // Sketches add up the points a pair surely misses; they need the sum of the maxima above the
  // threshold (below it no pair is similar, and a damaged key must still end with its error).
  std::int64_t most = 0;
  for (std::int32_t i = 0; i < componentCount_; ++i) most += components_[i].maxScore;
  slack_ = most - threshold_;
  sketchWords_ = 0;
  if (componentCount_ <= kMostSketched && slack_ >= 0) {
    for (std::int32_t i = 0; i < componentCount_; ++i) {
      sketchAt_[i] = sketchWords_;
      sketchWords_ += SketchWordsOf(components_[i].kind);
    }
    // Insertion by rank, the earlier component first among equals.
    const auto rank = [this](std::int32_t i) {
      const Component& c = components_[i];
      return std::pair(c.kind == ComponentKind::kNormal, c.maxScore);
    };
    for (std::int32_t i = 0; i < componentCount_; ++i) {
      std::int32_t at = i;
      for (; at > 0 && rank(i) < rank(sketchOrder_[at - 1]); --at) {
        sketchOrder_[at] = sketchOrder_[at - 1];
      }
      sketchOrder_[at] = i;
    }
  }
  // The points of every component are bounded by its maximum score, so the verdict does not
  // depend on the order in which the components are added up, only the moment the comparison
  // can stop: a Hausnummer, Text or Postfach costs a few byte comparisons, a Normal component a
  // walk through its tokens.
  memory = AllocOwned(CheckedMul<std::int64_t>(componentCount_, sizeof(Component)));
  cheapestFirst_ = static_cast<Component*>(memory);
  std::int32_t next = 0;
  for (bool normal : {false, true}) {
    for (std::int32_t i = 0; i < componentCount_; ++i) {
      if ((components_[i].kind == ComponentKind::kNormal) == normal) {
        ::new (&cheapestFirst_[next++]) Component(components_[i]);
      }
    }
  }
}

inline TCompare::KeyView TCompare::ViewOf(const TFileLayout& layout,
                                          std::span<const std::uint8_t> record) {
  KeyView v;
  v.bytes = record.data();
  const std::int64_t size =
      std::min<std::int64_t>(static_cast<std::int64_t>(record.size()), std::int64_t{1} << 30);
  if (layout.componentOffsetsPosition >= 1) {
    v.offsets = layout.componentOffsetsPosition - 1;
    v.offsetCount = static_cast<std::int32_t>(std::max<std::int64_t>(0, (size - v.offsets) / 2));
  }
  if (layout.matchKeyPosition >= 1) {
    v.keyStart = layout.matchKeyPosition - 1;
    v.keyEnd = static_cast<std::int32_t>(
        std::min<std::int64_t>(size, std::int64_t{v.keyStart} + layout.matchKeyLength));
  }
  return v;
}

std::int32_t TCompare::PackedKeySize(const TFileLayout& layout,
                                    std::span<const std::uint8_t> record,
                                    std::int32_t components) {
  const KeyView v = ViewOf(layout, record);
  if (components < 0 || layout.componentOffsetsPosition < 1 || layout.matchKeyPosition < 1 ||
      v.offsetCount < components) {
    return -1;
  }
  const std::int64_t size = 2 * std::int64_t{components} + std::max(0, v.keyEnd - v.keyStart);
  return size <= 65535 ? static_cast<std::int32_t>(size) : -1;
}

void TCompare::PackKey(const TFileLayout& layout, std::span<const std::uint8_t> record,
                       std::int32_t components, std::uint8_t* out) {
  const KeyView v = ViewOf(layout, record);
  const std::int32_t start = 2 * components;
  for (std::int32_t i = 0; i < components; ++i) {
    const std::int32_t at = U16At(v.bytes + v.offsets + 2 * i);
    const std::int32_t packed = at >= v.keyStart && at < v.keyEnd ? at - v.keyStart + start : 0;
    out[2 * i] = static_cast<std::uint8_t>(packed);
    out[2 * i + 1] = static_cast<std::uint8_t>(packed >> 8);
  }
  if (v.keyEnd > v.keyStart) {
    std::memcpy(out + start, v.bytes + v.keyStart, static_cast<std::size_t>(v.keyEnd - v.keyStart));
  }
}

bool TCompare::SoundKey(const TFileLayout& layout, std::span<const std::uint8_t> record) const {
  return SoundKey(layout, record, nullptr);
}

bool TCompare::SoundKey(const TFileLayout& layout, std::span<const std::uint8_t> record,
                        std::uint64_t* sketch) const {
  const KeyView v = ViewOf(layout, record);
  TTokenReader reader;
  const auto unsound = [&] {
    if (sketch != nullptr) std::fill_n(sketch, sketchWords_, kUnknown);
    return false;
  };
  for (std::int32_t i = 0; i < componentCount_; ++i) {
    const Component& c = components_[i];
    if (c.index >= v.offsetCount) return unsound();
    const std::int32_t at = U16At(v.bytes + v.offsets + 2 * c.index);
    if (at < v.keyStart || at >= v.keyEnd) return unsound();
    const std::int32_t n = v.bytes[at];
    std::uint64_t words[5] = {0, 0, 0, 0, 0};
    if (n != 0) {
      switch (c.kind) {
        case ComponentKind::kNormal:
          if (!reader.Setup(v.bytes, at, v.keyEnd, c.prefix, c.identifiers) ||
              reader.HoldsBlank()) {
            return unsound();
          }
          if (sketch == nullptr) break;
          // Tokens of one identifier group match whatever their characters.
          if (c.identifiers) {
            std::fill_n(words, 5, kUnknown);
          } else {
            reader.LeadingPairs(firstError_ + furtherError_, firstError_, words);
          }
          break;
        case ComponentKind::kHausnummer:
          if (n > 1 || !HouseNumberFits(v.bytes, at, v.keyEnd)) return unsound();
          if (sketch == nullptr) break;
          words[0] = HouseNumberWord(ReadHouseNumber(v.bytes, at, v.keyEnd, kSideA));
          break;
        case ComponentKind::kText:
        case ComponentKind::kPostfach:
          if (n > 1 || !SingleValueFits(v.bytes, at, v.keyEnd)) return unsound();
          if (sketch == nullptr) break;
          words[0] = ValueWord(ReadSingleValue(v.bytes, at, v.keyEnd, c.kind, kSideA));
          break;
      }
    }
    if (sketch != nullptr) {
      std::copy_n(words, SketchWordsOf(c.kind), sketch + sketchAt_[i]);
    }
  }
  return true;
}

void TCompare::SketchRow(const std::uint64_t* a, TSketchRow& row) const {
  row.count = 0;
  for (std::int32_t k = 0; k < componentCount_; ++k) {
    const std::int32_t i = sketchOrder_[k];
    const std::uint64_t* x = a + sketchAt_[i];
    if (x[0] == kUnknownWord) continue;
    const Component& c = components_[i];
    // Each test reads only the fields set for it (a row is made for every A of a large class).
    TSketchRow::Part& p = row.parts[row.count++];
    p.word = sketchAt_[i];
    p.presence = sketchAt_[i] + PresenceWord(c.kind);
    p.x0 = x[0];
    p.x1 = x[1];
    if (c.kind == ComponentKind::kNormal) {
      p.x2 = x[2];
      p.x3 = x[3];
      p.x4 = x[4];
    }
    if (x[PresenceWord(c.kind)] == 0) {
      p.test = TSketchRow::kPresence;
      p.miss = Lost(c, c.bonus1);
      p.empty = Lost(c, c.bonus0);
      continue;
    }
    p.empty = Lost(c, c.bonus1);
    p.miss = Lost(c, 0);
    switch (c.kind) {
      case ComponentKind::kNormal:
        p.test = TSketchRow::kTokens;
        break;
      case ComponentKind::kHausnummer: {
        p.test = TSketchRow::kHouseNumber;
        const compare_internal::HouseNumber h = compare_internal::HouseNumberOf(x[0]);
        p.from = h.from;
        p.to = h.to;
        p.digits = h.digits;
        p.delta = c.delta;
        p.strong = c.relative;
        p.weak = c.base;
        p.across = c.absolute;
        p.upperLimit = c.upperLimit;
        p.bonus2 = c.bonus2;
        p.maxScore = c.maxScore;
        break;
      }
      default:
        p.test = TSketchRow::kEqual;
        break;
    }
  }
}

namespace {

// Four sketches side by side: each lane a word of one, or a mask of all ones (true) or zeros. A
// scalar in an operation stands for four equal lanes.
using Lanes = std::int64_t __attribute__((vector_size(32)));

// TCompare::NotApart; built for processors with 256-bit integer vectors too, where it tests four
// sketches in a few instructions. (No vector crosses a call: the vector ABI differs between
// the two builds.)
[[gnu::target_clones("avx2", "default")]] std::uint32_t NotApartLanes(
    const TCompare::TSketchRow& row, const std::uint64_t* b, std::size_t stride, std::uint32_t from,
    std::uint32_t to, std::int64_t slack, std::uint32_t* near) {
  using Row = TCompare::TSketchRow;
  const Lanes none{};
  const Lanes lane{0, 1, 2, 3};
  std::uint32_t found = 0;
  for (std::uint32_t j = from; j < to; j += 4) {
    Lanes loss = none;
    for (std::int32_t k = 0; k < row.count; ++k) {
      const Row::Part& p = row.parts[static_cast<std::size_t>(k)];
      Lanes y0, y1;
      std::memcpy(&y0, b + static_cast<std::size_t>(p.word) * stride + j, sizeof y0);
      std::memcpy(&y1, b + static_cast<std::size_t>(p.word + 1) * stride + j, sizeof y1);
      Lanes present;
      std::memcpy(&present, b + static_cast<std::size_t>(p.presence) * stride + j, sizeof present);
      const Lanes known = y0 != -1;
      const Lanes empty = present == 0;
      // What a present B loses, and what B loses: `empty` picks between it and p.empty.
      Lanes lostPresent;
      switch (p.test) {
        case Row::kTokens: {
          // compare_internal::MayMatch, lane by lane.
          Lanes y2, y3;
          std::memcpy(&y2, b + static_cast<std::size_t>(p.word + 2) * stride + j, sizeof y2);
          std::memcpy(&y3, b + static_cast<std::size_t>(p.word + 3) * stride + j, sizeof y3);
          // (The presence word of a Normal component is its word of first letters.)
          const auto x4 = static_cast<std::int64_t>(p.x4);
          const Lanes words = ((y0 & static_cast<std::int64_t>(p.x0)) != 0) &
                              ((y1 & static_cast<std::int64_t>(p.x1)) != 0) &
                              ((y2 & static_cast<std::int64_t>(p.x2)) != 0) &
                              ((y3 & static_cast<std::int64_t>(p.x3)) != 0);
          const Lanes initials =
              (((present >> 32) & 0xFFFFFFFF & x4) | ((x4 >> 32) & 0xFFFFFFFF & present)) != 0;
          lostPresent = ~(words | initials) & p.miss;
          break;
        }
        case Row::kEqual:
          lostPresent = ~(y0 == static_cast<std::int64_t>(p.x0)) & p.miss;
          break;
        case Row::kHouseNumber: {
          // compare_internal::HouseNumberPoints, lane by lane.
          const Lanes yFrom = y0 & 0xFFFF;
          const Lanes yTo = (y0 >> 16) & 0xFFFF;
          const Lanes yDigits = (y0 >> 32) & 0xFFFF;
          const Lanes far = (yTo + p.delta < p.from) | (yFrom > p.to + p.delta);
          const Lanes across = (yDigits == p.digits) & p.across;
          const Lanes weak = (yTo < p.from) | (yFrom > p.to) | (((yFrom ^ p.from) & 1) != 0);
          Lanes points = (far & across) | (~far & ((weak & p.weak) | (~weak & p.strong)));
          const Lanes capped = points > p.upperLimit;
          points = (capped & p.upperLimit) | (~capped & points);
          const Lanes raised = points < p.bonus2;
          points = (raised & p.bonus2) | (~raised & points);
          lostPresent = p.maxScore - points;
          break;
        }
        default:
          lostPresent = none + p.miss;
          break;
      }
      loss += known & ((empty & p.empty) | (~empty & lostPresent));
    }
    // Written whether near or not, kept by counting it: no branch to mispredict.
    const Lanes close = (loss <= slack) & (lane + j < to);
    for (std::uint32_t l = 0; l < 4; ++l) {
      near[found] = j + l;
      found += static_cast<std::uint32_t>(close[l] & 1);
    }
  }
  return found;
}

// NotApartLanes with eight sketches side by side, for processors with 512-bit integer vectors:
// the same tests, with a bit mask per lane test in place of a lane of all ones or zeros. (GCC 12
// warns inside its own shifts, minima and maxima, whose unused lanes start undefined.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
[[gnu::target("avx512f")]] std::uint32_t NotApartEightLanes(const TCompare::TSketchRow& row,
                                                            const std::uint64_t* b,
                                                            std::size_t stride, std::uint32_t from,
                                                            std::uint32_t to, std::int64_t slack,
                                                            std::uint32_t* near) {
  using Row = TCompare::TSketchRow;
  const __m512i allOnes = _mm512_set1_epi64(-1);
  const __m512i low16 = _mm512_set1_epi64(0xFFFF);
  const __m512i one = _mm512_set1_epi64(1);
  const __m512i slackLanes = _mm512_set1_epi64(slack);
  const auto at = [ b, stride ](std::int32_t word, std::uint32_t j)
      __attribute__((target("avx512f"), always_inline)) {
    return _mm512_loadu_si512(b + static_cast<std::size_t>(word) * stride + j);
  };
  std::uint32_t found = 0;
  for (std::uint32_t j = from; j < to; j += 8) {
    __m512i loss = _mm512_setzero_si512();
    for (std::int32_t k = 0; k < row.count; ++k) {
      const Row::Part& p = row.parts[static_cast<std::size_t>(k)];
      const __m512i y0 = at(p.word, j);
      const __m512i present = at(p.presence, j);
      const __mmask8 known = _mm512_cmpneq_epi64_mask(y0, allOnes);
      const __mmask8 empty = _mm512_testn_epi64_mask(present, present);
      __m512i lostPresent;
      switch (p.test) {
        case Row::kTokens: {
          // compare_internal::MayMatch, lane by lane.
          const auto common =
              [](__m512i y, std::uint64_t x) __attribute__((target("avx512f"), always_inline)) {
            return _mm512_test_epi64_mask(y, _mm512_set1_epi64(static_cast<std::int64_t>(x)));
          };
          const __mmask8 words = common(y0, p.x0) & common(at(p.word + 1, j), p.x1) &
                                 common(at(p.word + 2, j), p.x2) & common(at(p.word + 3, j), p.x3);
          // (The presence word of a Normal component is its word of first letters.)
          const __m512i letters = _mm512_or_si512(
              _mm512_and_si512(_mm512_srli_epi64(present, 32),
                               _mm512_set1_epi64(static_cast<std::int64_t>(p.x4 & 0xFFFFFFFF))),
              _mm512_and_si512(present, _mm512_set1_epi64(static_cast<std::int64_t>(p.x4 >> 32))));
          const __mmask8 initials = _mm512_test_epi64_mask(letters, letters);
          lostPresent = _mm512_maskz_mov_epi64(static_cast<__mmask8>(~(words | initials)),
                                               _mm512_set1_epi64(p.miss));
          break;
        }
        case Row::kEqual: {
          const __mmask8 equal =
              _mm512_cmpeq_epi64_mask(y0, _mm512_set1_epi64(static_cast<std::int64_t>(p.x0)));
          lostPresent =
              _mm512_maskz_mov_epi64(static_cast<__mmask8>(~equal), _mm512_set1_epi64(p.miss));
          break;
        }
        case Row::kHouseNumber: {
          // compare_internal::HouseNumberPoints, lane by lane.
          const __m512i yFrom = _mm512_and_si512(y0, low16);
          const __m512i yTo = _mm512_and_si512(_mm512_srli_epi64(y0, 16), low16);
          const __m512i yDigits = _mm512_and_si512(_mm512_srli_epi64(y0, 32), low16);
          const __m512i aFrom = _mm512_set1_epi64(p.from);
          const __m512i aTo = _mm512_set1_epi64(p.to);
          const __m512i delta = _mm512_set1_epi64(p.delta);
          const __mmask8 far = _mm512_cmplt_epi64_mask(_mm512_add_epi64(yTo, delta), aFrom) |
                               _mm512_cmpgt_epi64_mask(yFrom, _mm512_add_epi64(aTo, delta));
          const __mmask8 across = _mm512_cmpeq_epi64_mask(yDigits, _mm512_set1_epi64(p.digits));
          const __mmask8 weak = _mm512_cmplt_epi64_mask(yTo, aFrom) |
                                _mm512_cmpgt_epi64_mask(yFrom, aTo) |
                                _mm512_test_epi64_mask(_mm512_xor_si512(yFrom, aFrom), one);
          __m512i points =
              _mm512_mask_blend_epi64(weak, _mm512_set1_epi64(p.strong), _mm512_set1_epi64(p.weak));
          points = _mm512_mask_blend_epi64(
              far, points, _mm512_maskz_mov_epi64(across, _mm512_set1_epi64(p.across)));
          points = _mm512_min_epi64(points, _mm512_set1_epi64(p.upperLimit));
          points = _mm512_max_epi64(points, _mm512_set1_epi64(p.bonus2));
          lostPresent = _mm512_sub_epi64(_mm512_set1_epi64(p.maxScore), points);
          break;
        }
        default:
          lostPresent = _mm512_set1_epi64(p.miss);
          break;
      }
      // What a present B loses, and what B loses: `empty` picks between it and p.empty.
      const __m512i lost = _mm512_mask_blend_epi64(empty, lostPresent, _mm512_set1_epi64(p.empty));
      loss = _mm512_add_epi64(loss, _mm512_maskz_mov_epi64(known, lost));
    }
    const std::uint32_t lanes = std::min<std::uint32_t>(to - j, 8);
    const std::uint32_t close = _mm512_cmple_epi64_mask(loss, slackLanes) & ((1u << lanes) - 1u);
    // Written whether near or not, kept by counting it: no branch to mispredict.
    for (std::uint32_t l = 0; l < 8; ++l) {
      near[found] = j + l;
      found += (close >> l) & 1u;
    }
  }
  return found;
}
#pragma GCC diagnostic pop

}  // namespace

// (The processor's features are looked up first: this runs among the program's constructors.)
bool TCompare::eightLanes_ = (__builtin_cpu_init(), __builtin_cpu_supports("avx512f"));

std::uint32_t TCompare::NotApart(const TSketchRow& row, const std::uint64_t* b, std::size_t stride,
                                 std::uint32_t from, std::uint32_t to, std::uint32_t* near) const {
  return eightLanes_ ? NotApartEightLanes(row, b, stride, from, to, slack_, near)
                     : NotApartLanes(row, b, stride, from, to, slack_, near);
}

TFileLayout TCompare::PackedLayout(std::int32_t components) {
  TFileLayout layout;
  layout.componentOffsetsPosition = 1;
  layout.matchKeyPosition = static_cast<std::uint16_t>(2 * components + 1);
  layout.matchKeyLength = 65535;
  return layout;
}

inline std::int32_t TCompare::CountByteOf(const KeyView& key, std::int32_t index,
                                          ComponentKind kind, int side) {
  if (index >= key.offsetCount) DamagedKey(kind, side);
  const std::int32_t at = U16At(key.bytes + key.offsets + 2 * index);
  if (at < key.keyStart || at >= key.keyEnd) DamagedKey(kind, side);
  return at;
}

void TCompare::SetupReaders(const Component& c, const KeyView& a, std::int32_t atA,
                            const KeyView& b, std::int32_t atB) {
  if (!a_.Setup(a.bytes, atA, a.keyEnd, c.prefix, c.identifiers)) DamagedKey(c.kind, kSideA);
  if (!b_.Setup(b.bytes, atB, b.keyEnd, c.prefix, c.identifiers)) DamagedKey(c.kind, kSideB);
}

std::int64_t TCompare::NormalPoints(const Component& c, const KeyView& a, std::int32_t atA,
                                    const KeyView& b, std::int32_t atB, bool soundKeys) {
  SetupReaders(c, a, atA, b, atB);
  // Two equal token lists of sound keys (the same first name, the same street) would match
  // token by token in a single walk: every token of both sides counts.
  std::int64_t mA = a_.Count();
  std::int64_t mB = b_.Count();
  const std::int32_t size = a_.End() - atA;
  if (!soundKeys || size != b_.End() - atB ||
      std::memcmp(a.bytes + atA, b.bytes + atB, static_cast<std::size_t>(size)) != 0) {
    CompareTokenLists();
    mA = a_.Matched();
    mB = b_.Matched();
  }
  std::int64_t o = c.absolute != 0 ? c.absolute * std::max(mA, mB) : 0;
  if (mA + mB > 0) {
    o += std::max(c.relative * mA / a_.Count(), c.relative * mB / b_.Count()) + c.base;
  }
  return o;
}

int TCompare::Similar(const TFileLayout& layoutA, const TFileLayout& layoutB, std::int32_t& score,
                      std::span<const std::uint8_t> recordB, std::span<const std::uint8_t> recordA,
                      bool soundKeys) {
  const KeyView a = ViewOf(layoutA, recordA);
  const KeyView b = ViewOf(layoutB, recordB);
  TTally tally;
  tally.remaining = scoreCeiling_;
  tally.soundKeys = soundKeys;
  if (!soundKeys || componentCount_ > kMostOrdered) {
    const Component* components = soundKeys ? cheapestFirst_ : components_;
    for (std::int32_t i = 0; i < componentCount_; ++i) {
      if (!Add(components[i], a, b, tally)) return NotSimilar(score);
    }
    return Conclude(tally, score);
  }
  // Sound keys: the cheap components first, then the Normal components of this pair in the
  // order of their token pairs, fewest first. A single word against a single word (a first
  // name, a street) often settles a pair that a walk through two full names would settle too.
  std::array<const Component*, kMostOrdered> order;
  std::array<std::int32_t, kMostOrdered> cost;
  std::int32_t normal = 0;
  for (std::int32_t i = 0; i < componentCount_; ++i) {
    const Component& c = cheapestFirst_[i];
    if (c.kind != ComponentKind::kNormal) {
      if (!Add(c, a, b, tally)) return NotSimilar(score);
      continue;
    }
    const std::int32_t pairs = a.bytes[CountByteOf(a, c.index, c.kind, kSideA)] *
                               b.bytes[CountByteOf(b, c.index, c.kind, kSideB)];
    std::int32_t at = normal++;
    for (; at > 0 && cost[at - 1] > pairs; --at) {
      order[at] = order[at - 1];
      cost[at] = cost[at - 1];
    }
    order[at] = &c;
    cost[at] = pairs;
  }
  for (std::int32_t i = 0; i < normal; ++i) {
    if (!Add(*order[i], a, b, tally)) return NotSimilar(score);
  }
  return Conclude(tally, score);
}

inline bool TCompare::Add(const Component& c, const KeyView& a, const KeyView& b, TTally& tally) {
  const std::int32_t atA = CountByteOf(a, c.index, c.kind, kSideA);
  const std::int32_t atB = CountByteOf(b, c.index, c.kind, kSideB);
  const std::int32_t nA = a.bytes[atA];
  const std::int32_t nB = b.bytes[atB];
  const std::int32_t most = c.kind == ComponentKind::kNormal ? TTokenReader::kMaxTokens : 1;
  if (nA > most) DamagedKey(c.kind, kSideA);
  if (nB > most) DamagedKey(c.kind, kSideB);

  std::int64_t o = 0;
  if (nA != 0 && nB != 0) {
    switch (c.kind) {
      case ComponentKind::kNormal:
        o = NormalPoints(c, a, atA, b, atB, tally.soundKeys);
        break;
      case ComponentKind::kHausnummer: {
        const HouseNumber x = ReadHouseNumber(a.bytes, atA, a.keyEnd, kSideA);
        const HouseNumber y = ReadHouseNumber(b.bytes, atB, b.keyEnd, kSideB);
        o = HouseNumberPoints(x, y, c.delta, c.relative, c.base, c.absolute);
        break;
      }
      case ComponentKind::kText:
      case ComponentKind::kPostfach: {
        const auto x = ReadSingleValue(a.bytes, atA, a.keyEnd, c.kind, kSideA);
        const auto y = ReadSingleValue(b.bytes, atB, b.keyEnd, c.kind, kSideB);
        if (x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size()) == 0) o = c.base;
        break;
      }
    }
  } else if (nA != 0) {
    tally.balance += c.bonusMask;
    o = c.bonus1;
    if (c.replicate) tally.flags |= 2;
  } else if (nB != 0) {
    tally.balance -= c.bonusMask;
    o = c.bonus1;
    if (c.replicate) tally.flags |= 1;
  } else {
    o = c.bonus0;
  }
  o = std::min<std::int64_t>(o, c.upperLimit);
  tally.total += std::max<std::int64_t>(o, c.bonus2);
  tally.plain += o;
  tally.remaining -= c.maxScore;
  return tally.total + tally.remaining >= threshold_;
}

int TCompare::NotSimilar(std::int32_t& score) {
  score = -1;
  return 0;
}

int TCompare::Conclude(const TTally& tally, std::int32_t& score) const {
  if (tally.total < threshold_) return NotSimilar(score);
  if (tally.plain < threshold_) {
    score = static_cast<std::int32_t>(tally.total);
    return kVerdicts[static_cast<std::size_t>(tally.flags)];
  }
  score = static_cast<std::int32_t>(tally.plain);
  if (tally.flags != 0) return kVerdicts[static_cast<std::size_t>(4 + tally.flags)];
  if (tally.balance == 0) return 5;
  return tally.balance < 0 ? 2 : 8;
}

TTokenCounts TCompare::MatchTokens(std::int32_t component, const TFileLayout& layoutA,
                                   const TFileLayout& layoutB,
                                   std::span<const std::uint8_t> recordB,
                                   std::span<const std::uint8_t> recordA) {
  const KeyView a = ViewOf(layoutA, recordA);
  const KeyView b = ViewOf(layoutB, recordB);
  for (std::int32_t i = 0; i < componentCount_; ++i) {
    const Component& c = components_[i];
    if (c.index != component) continue;
    if (c.kind != ComponentKind::kNormal) break;
    const std::int32_t atA = CountByteOf(a, c.index, c.kind, kSideA);
    const std::int32_t atB = CountByteOf(b, c.index, c.kind, kSideB);
    if (a.bytes[atA] == 0 || b.bytes[atB] == 0) return {};
    SetupReaders(c, a, atA, b, atB);
    CompareTokenLists();
    return {a_.Matched(), b_.Matched()};
  }
  RaiseRangeError();
}

// Token lists of a Normal component: walk both lists; where a pair does not match, look for the
// first partner of A's token further on in B, then for the first partner of B's token further
// on in A, and move on by one on both sides.
void TCompare::CompareTokenLists() {
  const std::int32_t nA = a_.Count();
  const std::int32_t nB = b_.Count();
  std::int32_t t = 1;
  std::int32_t u = 1;
  while (t <= nA && u <= nB) {
    CompareTokens(t, u);
    if (a_.MatchedNow() != 0 || b_.MatchedNow() != 0) {
      t += a_.MatchedNow();
      u += b_.MatchedNow();
    } else {
      for (std::int32_t v = u + 1; v <= nB; ++v) {
        CompareTokens(t, v);
        if (a_.MatchedNow() > 0) break;
      }
      for (std::int32_t s = t + 1; s <= nA; ++s) {
        CompareTokens(s, u);
        if (b_.MatchedNow() > 0) break;
      }
      ++t;
      ++u;
    }
    while (t <= nA && a_.IsMatched(t)) ++t;
    while (u <= nB && b_.IsMatched(u)) ++u;
  }
}

// Compares token t of A with token u of B, character by character with the error budget, and
// across token boundaries as long as the texts agree.
void TCompare::CompareTokens(std::int32_t t, std::int32_t u) {
  TTokenReader& a = a_;
  TTokenReader& b = b_;
  const std::uint32_t idA = a.Start(t);
  const std::uint32_t idB = b.Start(u);
  if (idA != 0 && idB != 0) {
    const std::int32_t groupA = identifiers_->Group(idA);
    const std::int32_t groupB = identifiers_->Group(idB);
    // An identifier the map does not know (a compact dark file made with other dark lists)
    // says nothing about the name: such tokens are compared by their characters.
    if (groupA != 0 && groupB != 0) {
      if (groupA == groupB) {
        a.Mark(t);
        b.Mark(u);
        return;
      }
      if (!identifiers_->Related(idA, idB)) return;
      a.SetPending(2);
      b.SetPending(2);
    }
  }
  std::int32_t e = firstError_;
  std::uint8_t c = a.Read();
  std::uint8_t c2 = b.Read();
  for (;;) {
    if (c == c2) {
      if (c == kBlank) return;
    } else if (c == kAbbreviation) {
      b.SkipToTokenEnd();
    } else if (c2 == kAbbreviation) {
      a.SkipToTokenEnd();
    } else {
      // A one-character error, charged against the length budget of both sides.
      if (a.Budget() < e || b.Budget() < e) return;
      a.Charge(e);
      b.Charge(e);
      e = furtherError_;
      const std::uint8_t g = a.Peek();
      const std::uint8_t h = b.Peek();
      if (g == h || (c2 == g && c == h)) {  // substitution or transposition
        a.Read();
        b.Read();
      } else if (c2 == g) {  // an extra character in A
        a.ReadSkipping();
      } else if (c == h) {  // an extra character in B
        b.Read();
      } else if (!a.AtTokenEnd()) {
        if (!b.AtTokenEnd() || !a.JustCrossed()) return;
        b.Read();  // dropped; the same pair once more
        continue;
      } else if (!b.AtTokenEnd()) {
        if (!b.JustCrossed()) return;
        a.ReadSkipping();  // dropped; the same pair once more
        continue;
      }
    }
    c = a.Read();
    c2 = b.Read();
  }
}

}  // namespace vld
