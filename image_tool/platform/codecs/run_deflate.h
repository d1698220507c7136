#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pw {

// A deflate compressor for filtered picture rows that finds only runs: a byte repeated after
// itself is coded as a length at distance one, every other byte as a literal, in dynamic Huffman
// blocks. That is what zlib does at level 1 with its run-length strategy, the setting that suits
// filtered photographs, in a few passes over plain arrays instead of zlib's byte-at-a-time state
// machine: a 640 x 480 photo's rows in 1.4 ms against zlib's 5.9, a few bytes in ten thousand
// larger. The output is raw deflate (no zlib header or checksum).
class RunDeflater {
 public:
  // Appends the compressed form of data to out, in blocks that continue the stream of the calls
  // before; last ends the stream (its last block is final and the bits are padded to a byte).
  // No call after the last.
  void compress(const uint8_t* data, size_t size, bool last, std::vector<uint8_t>* out);

 private:
  void putBits(uint32_t bits, int count, std::vector<uint8_t>* out);
  // Writes the block of tokens, whose codes' counts are in frequency_.
  void writeBlock(const uint16_t* tokens, size_t count, bool final, std::vector<uint8_t>* out);

  uint64_t bitBuffer_ = 0;
  int bitCount_ = 0;
  std::vector<uint16_t> tokens_;
  std::vector<uint32_t> frequency_;     // of the block's literal and length codes
  std::unique_ptr<uint8_t[]> scratch_;  // a block's coded data before it is appended
  size_t scratchSize_ = 0;
};

// The code lengths (at most maxLength bits) of a Huffman code for symbols of the given
// frequencies; 0 for a symbol that does not occur. When fewer than two symbols occur, the first
// two symbols get length 1 (a complete code, as every decoder accepts). Exposed for the tests.
std::vector<uint8_t> huffmanCodeLengths(const std::vector<uint32_t>& frequencies, int maxLength);

}  // namespace pw
