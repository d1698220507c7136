#pragma once

// Decoding of the base64 text in data URIs, for checking what the tool embedded.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace pwtest {

// Standard alphabet, padding ends the text; a character outside the alphabet fails the test.
inline std::string decodeBase64(const std::string& text) {
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=') break;
    size_t v = alphabet.find(ch);
    EXPECT_NE(v, std::string::npos) << "not base64: " << ch;
    buffer = buffer << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

}  // namespace pwtest
