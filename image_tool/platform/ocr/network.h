#pragma once

// A learned network as the stages of text recognition run it: one float tensor in, one out. The
// stages take it by this interface, so that they can be tested with a scripted network.

#include <cstdint>
#include <string>
#include <vector>

namespace pw {

class Network {
 public:
  virtual ~Network() = default;
  // Loads the network, once; false with the reason in err when it cannot be loaded.
  virtual bool load(std::string* err) = 0;
  // Runs the network on an input of `shape` (loading it first when need be); false with the reason
  // in err when it cannot be loaded or run.
  virtual bool run(const std::vector<int64_t>& shape, const float* input,
                   std::vector<float>* output, std::vector<int64_t>* outputShape,
                   std::string* err) = 0;
};

}  // namespace pw
