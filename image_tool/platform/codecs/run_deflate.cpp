#include "platform/codecs/run_deflate.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>
#include <utility>

namespace pw {

namespace {

// Deflate's length codes 257 to 285: the first length each covers and its extra bits.
constexpr std::array<uint16_t, 29> LENGTH_BASE = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> LENGTH_EXTRA = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int MIN_RUN = 3;
constexpr int MAX_RUN = 258;
constexpr int END_OF_BLOCK = 256;
constexpr int LITERAL_LENGTH_CODES = 286;
// The order in which a block's header gives the code lengths of the code-length alphabet.
constexpr std::array<uint8_t, 19> CODE_LENGTH_ORDER = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
// Input bytes per block, so that each block's codes follow the statistics of its rows.
constexpr size_t BLOCK_INPUT = size_t{1} << 18;

// The length code (0 for 257) of each run length, MIN_RUN to MAX_RUN.
const std::array<uint8_t, MAX_RUN + 1>& lengthCodes() {
  static const std::array<uint8_t, MAX_RUN + 1> codes = [] {
    std::array<uint8_t, MAX_RUN + 1> table{};
    for (int length = MIN_RUN; length <= MAX_RUN; ++length) {
      int code = 0;
      while (code + 1 < 28 && LENGTH_BASE[code + 1] <= length) ++code;
      table[length] = static_cast<uint8_t>(length == MAX_RUN ? 28 : code);
    }
    return table;
  }();
  return codes;
}

// The canonical codes of the lengths, bit-reversed as deflate sends them (first bit lowest).
std::vector<uint16_t> canonicalCodes(const std::vector<uint8_t>& lengths) {
  std::array<uint16_t, 17> count{};
  for (uint8_t length : lengths) ++count[length];
  count[0] = 0;
  std::array<uint16_t, 17> next{};
  for (int bits = 1, code = 0; bits <= 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = static_cast<uint16_t>(code);
  }
  std::vector<uint16_t> codes(lengths.size(), 0);
  for (size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    const int length = lengths[symbol];
    if (length == 0) continue;
    uint16_t code = next[length]++;
    uint16_t reversed = 0;
    for (int i = 0; i < length; ++i, code >>= 1) reversed = (reversed << 1) | (code & 1);
    codes[symbol] = reversed;
  }
  return codes;
}

}  // namespace

std::vector<uint8_t> huffmanCodeLengths(const std::vector<uint32_t>& frequencies, int maxLength) {
  std::vector<uint8_t> lengths(frequencies.size(), 0);
  std::vector<std::pair<uint32_t, int>> used;  // (frequency, symbol)
  for (size_t s = 0; s < frequencies.size(); ++s) {
    if (frequencies[s] > 0) used.emplace_back(frequencies[s], static_cast<int>(s));
  }
  if (used.size() < 2) {
    // One symbol or none: two codes of one bit, the symbol's and the first other's.
    int needed = 2;
    if (used.size() == 1) {
      lengths[static_cast<size_t>(used[0].second)] = 1;
      --needed;
    }
    for (size_t s = 0; s < lengths.size() && needed > 0; ++s) {
      if (lengths[s] == 0) {
        lengths[s] = 1;
        --needed;
      }
    }
    return lengths;
  }
  // The Huffman tree's leaf depths: nodes 0..n-1 are the leaves, each merge makes the next node.
  const size_t n = used.size();
  std::vector<int> parent(2 * n - 1, -1);
  using Node = std::pair<uint64_t, int>;  // (weight, node)
  std::priority_queue<Node, std::vector<Node>, std::greater<>> heap;
  for (size_t i = 0; i < n; ++i) heap.emplace(used[i].first, static_cast<int>(i));
  for (int next = static_cast<int>(n); heap.size() > 1; ++next) {
    const Node a = heap.top();
    heap.pop();
    const Node b = heap.top();
    heap.pop();
    parent[a.second] = parent[b.second] = next;
    heap.emplace(a.first + b.first, next);
  }
  std::vector<int> countOfLength(n + 1, 0);
  for (size_t i = 0; i < n; ++i) {
    int depth = 0;
    for (int node = static_cast<int>(i); parent[node] >= 0; node = parent[node]) ++depth;
    ++countOfLength[static_cast<size_t>(depth)];
  }
  // Codes longer than maxLength are folded to it, then codes are lengthened one at a time until
  // the lengths make a complete code again (the total of 2^(maxLength - length) is 2^maxLength).
  countOfLength.resize(std::max<size_t>(countOfLength.size(), static_cast<size_t>(maxLength) + 1));
  for (size_t i = static_cast<size_t>(maxLength) + 1; i < countOfLength.size(); ++i) {
    countOfLength[static_cast<size_t>(maxLength)] += countOfLength[i];
    countOfLength[i] = 0;
  }
  uint64_t total = 0;
  for (int i = maxLength; i > 0; --i) {
    total += static_cast<uint64_t>(countOfLength[static_cast<size_t>(i)]) << (maxLength - i);
  }
  while (total != (uint64_t{1} << maxLength)) {
    --countOfLength[static_cast<size_t>(maxLength)];
    for (int i = maxLength - 1; i > 0; --i) {
      if (countOfLength[static_cast<size_t>(i)] != 0) {
        --countOfLength[static_cast<size_t>(i)];
        countOfLength[static_cast<size_t>(i) + 1] += 2;
        break;
      }
    }
    --total;
  }
  // The shortest codes to the most frequent symbols.
  std::sort(used.begin(), used.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  size_t at = 0;
  for (int length = 1; length <= maxLength; ++length) {
    for (int k = 0; k < countOfLength[static_cast<size_t>(length)]; ++k) {
      lengths[static_cast<size_t>(used[at++].second)] = static_cast<uint8_t>(length);
    }
  }
  return lengths;
}

void RunDeflater::putBits(uint32_t bits, int count, std::vector<uint8_t>* out) {
  bitBuffer_ |= static_cast<uint64_t>(bits) << bitCount_;
  bitCount_ += count;
  if (bitCount_ >= 32) {
    const uint8_t bytes[4] = {
        static_cast<uint8_t>(bitBuffer_), static_cast<uint8_t>(bitBuffer_ >> 8),
        static_cast<uint8_t>(bitBuffer_ >> 16), static_cast<uint8_t>(bitBuffer_ >> 24)};
    out->insert(out->end(), bytes, bytes + 4);
    bitBuffer_ >>= 32;
    bitCount_ -= 32;
  }
}

void RunDeflater::compress(const uint8_t* data, size_t size, bool last, std::vector<uint8_t>* out) {
  out->reserve(out->size() + size / 2 + 1024);
  size_t start = 0;
  do {
    const size_t end = std::min(size, start + BLOCK_INPUT);
    // A token is a literal byte (below 256) or 256 plus a run's length; a run repeats the byte
    // before it, so none starts a block.
    tokens_.resize(end - start);
    frequency_.assign(LITERAL_LENGTH_CODES, 0);
    uint32_t* frequency = frequency_.data();
    const auto& lengthCode = lengthCodes();
    size_t count = 0;
    for (size_t i = start; i < end;) {
      // Eight bytes at a time while none of them equals the byte before it (no zero byte in the
      // difference of the two words), as in most of a photo's filtered rows.
      if (i > start && i + 8 <= end) {
        uint64_t word;
        uint64_t before;
        std::memcpy(&word, data + i, 8);
        std::memcpy(&before, data + i - 1, 8);
        const uint64_t same = word ^ before;
        if (((same - 0x0101010101010101ULL) & ~same & 0x8080808080808080ULL) == 0) {
          for (int k = 0; k < 8; ++k) {
            const uint8_t byte = data[i + static_cast<size_t>(k)];
            tokens_[count++] = byte;
            ++frequency[byte];
          }
          i += 8;
          continue;
        }
      }
      if (i > start && data[i] == data[i - 1]) {
        const uint8_t repeated = data[i - 1];
        size_t run = 1;
        const size_t most = std::min<size_t>(MAX_RUN, end - i);
        while (run < most && data[i + run] == repeated) ++run;
        if (run >= MIN_RUN) {
          tokens_[count++] = static_cast<uint16_t>(END_OF_BLOCK + run);
          ++frequency[257 + lengthCode[run]];
          i += run;
          continue;
        }
      }
      tokens_[count++] = data[i];
      ++frequency[data[i]];
      ++i;
    }
    const bool final = last && end == size;
    writeBlock(tokens_.data(), count, final, out);
    start = end;
  } while (start < size);
  if (last) {
    while (bitCount_ > 0) {
      out->push_back(static_cast<uint8_t>(bitBuffer_));
      bitBuffer_ >>= 8;
      bitCount_ = std::max(0, bitCount_ - 8);
    }
    bitBuffer_ = 0;
  }
}

void RunDeflater::writeBlock(const uint16_t* tokens, size_t count, bool final,
                             std::vector<uint8_t>* out) {
  const auto& lengthCode = lengthCodes();
  frequency_[END_OF_BLOCK] = 1;
  const std::vector<uint8_t> literalLengths = huffmanCodeLengths(frequency_, 15);
  const std::vector<uint16_t> literalCodes = canonicalCodes(literalLengths);
  size_t literalCount = LITERAL_LENGTH_CODES;
  while (literalCount > 257 && literalLengths[literalCount - 1] == 0) --literalCount;
  // Runs are all at distance one, code 0; a second distance code makes the code complete.
  const std::vector<uint8_t> distanceLengths = {1, 1};

  // The code lengths of both alphabets, run-length coded: 16 repeats the last length 3 to 6
  // times, 17 and 18 give 3 to 10 and 11 to 138 zeros.
  std::vector<uint8_t> all(literalLengths.begin(), literalLengths.begin() + literalCount);
  all.insert(all.end(), distanceLengths.begin(), distanceLengths.end());
  std::vector<std::pair<uint8_t, uint8_t>> lengthSymbols;  // (symbol, extra value)
  for (size_t i = 0; i < all.size();) {
    const uint8_t value = all[i];
    size_t run = 1;
    while (i + run < all.size() && all[i + run] == value) ++run;
    size_t left = run;
    if (value == 0) {
      while (left >= 11) {
        const size_t n = std::min<size_t>(left, 138);
        lengthSymbols.emplace_back(18, static_cast<uint8_t>(n - 11));
        left -= n;
      }
      if (left >= 3) {
        lengthSymbols.emplace_back(17, static_cast<uint8_t>(left - 3));
        left = 0;
      }
    } else {
      lengthSymbols.emplace_back(value, 0);
      --left;
      while (left >= 3) {
        const size_t n = std::min<size_t>(left, 6);
        lengthSymbols.emplace_back(16, static_cast<uint8_t>(n - 3));
        left -= n;
      }
    }
    for (; left > 0; --left) lengthSymbols.emplace_back(value, 0);
    i += run;
  }
  std::vector<uint32_t> lengthFrequency(19, 0);
  for (const auto& [symbol, extra] : lengthSymbols) ++lengthFrequency[symbol];
  const std::vector<uint8_t> codeLengthLengths = huffmanCodeLengths(lengthFrequency, 7);
  const std::vector<uint16_t> codeLengthCodes = canonicalCodes(codeLengthLengths);
  size_t orderCount = 19;
  while (orderCount > 4 && codeLengthLengths[CODE_LENGTH_ORDER[orderCount - 1]] == 0) --orderCount;

  // The header: final flag, dynamic Huffman type, the alphabets' sizes and their code lengths.
  putBits(final ? 1 : 0, 1, out);
  putBits(2, 2, out);
  putBits(static_cast<uint32_t>(literalCount - 257), 5, out);
  putBits(static_cast<uint32_t>(distanceLengths.size() - 1), 5, out);
  putBits(static_cast<uint32_t>(orderCount - 4), 4, out);
  for (size_t i = 0; i < orderCount; ++i) putBits(codeLengthLengths[CODE_LENGTH_ORDER[i]], 3, out);
  for (const auto& [symbol, extra] : lengthSymbols) {
    putBits(codeLengthCodes[symbol], codeLengthLengths[symbol], out);
    if (symbol == 16) putBits(extra, 2, out);
    if (symbol == 17) putBits(extra, 3, out);
    if (symbol == 18) putBits(extra, 7, out);
  }
  // The data, then the end of the block. A run's distance is code 0 of one bit, a zero. Each
  // token is at most 21 bits (a 15-bit code, 5 extra bits, the distance), put into the bit
  // buffer whole and the buffer's whole bytes stored eight at a time, into room made beforehand.
  const size_t room = count * 3 + 16;
  if (room > scratchSize_) {
    scratch_.reset(new uint8_t[room]);  // written before it is read: not zero-filled
    scratchSize_ = room;
  }
  uint8_t* at = scratch_.get();
  uint64_t bits = bitBuffer_;
  int used = bitCount_;
  for (size_t t = 0; t < count; ++t) {
    const uint16_t token = tokens[t];
    uint32_t code;
    int length;
    if (token < END_OF_BLOCK) {
      code = literalCodes[token];
      length = literalLengths[token];
    } else {
      const int run = token - END_OF_BLOCK;
      const int index = lengthCode[run];
      const int symbol = 257 + index;
      code = literalCodes[symbol];
      length = literalLengths[symbol];
      code |= static_cast<uint32_t>(run - LENGTH_BASE[index]) << length;
      length += LENGTH_EXTRA[index] + 1;  // the distance code's zero bit follows the extra bits
    }
    bits |= static_cast<uint64_t>(code) << used;
    used += length;
    std::memcpy(at, &bits, sizeof bits);  // little-endian: the first bits in the first byte
    const int whole = used >> 3;
    at += whole;
    bits = whole == 8 ? 0 : bits >> (whole * 8);
    used &= 7;
  }
  out->insert(out->end(), scratch_.get(), at);
  bitBuffer_ = bits;
  bitCount_ = used;
  putBits(literalCodes[END_OF_BLOCK], literalLengths[END_OF_BLOCK], out);
}

}  // namespace pw
