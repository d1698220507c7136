/*
 * Rewrites an ONNX graph held in memory so that its weights are single precision and its spatial
 * sizes fit a new square input. convertModel checks the input shape first, then converts tensors,
 * removes Casts, scales Resize targets, prunes to the first output and finally updates the
 * declared shapes. Nodes are linked only by value names, so the helpers rewire the graph by
 * renaming strings. convertModelFile wraps this with loading and saving, and every failure is
 * thrown through fail.
 */
#include "model_convert.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace pwtools {

namespace {

using onnx::TensorProto;

[[noreturn]] void fail(const std::string& message) {
  throw std::runtime_error(message);
}

// The half-precision values of a tensor: ONNX stores them either as raw little-endian bytes or
// one per int32 element.
std::vector<uint16_t> halfValues(const TensorProto& t) {
  std::vector<uint16_t> values;
  if (t.has_raw_data()) {
    const std::string& raw = t.raw_data();
    if (raw.size() % 2 != 0) fail("tensor " + t.name() + " has an odd number of FLOAT16 bytes");
    values.resize(raw.size() / 2);
    std::memcpy(values.data(), raw.data(), raw.size());
  } else {
    values.reserve(t.int32_data_size());
    // Each int32 element carries one half value in its low 16 bits, as a bit pattern and not as a
    // number to convert.
    for (int32_t v : t.int32_data()) values.push_back(static_cast<uint16_t>(v));
  }
  return values;
}

void convertTensorToFloat(TensorProto& t) {
  std::vector<uint16_t> half = halfValues(t);
  std::vector<float> single(half.size());
  for (size_t i = 0; i < half.size(); ++i) single[i] = halfToFloat(half[i]);
  // The values were copied out above, so the old storage can go. The int32 field has to be emptied
  // because the data now lives in raw_data, and a tensor should hold its data in one field only.
  t.clear_int32_data();
  t.set_data_type(TensorProto::FLOAT);
  t.set_raw_data(single.data(), single.size() * sizeof(float));
}

// The int64 values of a tensor and a way to put changed values back.
std::vector<int64_t> int64Values(const TensorProto& t) {
  if (t.data_type() != TensorProto::INT64) fail("Resize size " + t.name() + " is not INT64");
  std::vector<int64_t> values;
  if (t.has_raw_data()) {
    values.resize(t.raw_data().size() / sizeof(int64_t));
    std::memcpy(values.data(), t.raw_data().data(), values.size() * sizeof(int64_t));
  } else {
    values.assign(t.int64_data().begin(), t.int64_data().end());
  }
  return values;
}

void setInt64Values(TensorProto& t, const std::vector<int64_t>& values) {
  // Values read from int64_data go back as raw bytes, so the typed field is cleared to keep a
  // single copy of the data.
  t.clear_int64_data();
  t.set_raw_data(values.data(), values.size() * sizeof(int64_t));
}

bool isFloatOrHalf(int64_t type) {
  return type == TensorProto::FLOAT || type == TensorProto::FLOAT16;
}

int64_t castTarget(const onnx::NodeProto& node) {
  for (const onnx::AttributeProto& a : node.attribute()) {
    if (a.name() == "to") return a.i();
  }
  // No tensor type has the value -1, so a Cast without a "to" attribute is left in place by
  // isFloatOrHalf.
  return -1;
}

// Makes every node that reads `from` read `to` instead.
void renameUses(onnx::GraphProto& g, const std::string& from, const std::string& to) {
  for (onnx::NodeProto& n : *g.mutable_node()) {
    for (std::string& in : *n.mutable_input()) {
      if (in == from) in = to;
    }
  }
}

// Makes the node that writes `from` write `to` instead.
void renameProducer(onnx::GraphProto& g, const std::string& from, const std::string& to) {
  for (onnx::NodeProto& n : *g.mutable_node()) {
    for (std::string& out : *n.mutable_output()) {
      if (out == from) out = to;
    }
  }
}

bool isGraphOutput(const onnx::GraphProto& g, const std::string& name) {
  for (const onnx::ValueInfoProto& o : g.output()) {
    if (o.name() == name) return true;
  }
  return false;
}

bool isGraphInput(const onnx::GraphProto& g, const std::string& name) {
  for (const onnx::ValueInfoProto& i : g.input()) {
    if (i.name() == name) return true;
  }
  return false;
}

// Removes the Cast nodes one at a time, so that chains of them (and Casts feeding Casts) rewire
// correctly.
int removeFloatCasts(onnx::GraphProto& g) {
  int removed = 0;
  for (int i = 0; i < g.node_size();) {
    const onnx::NodeProto& n = g.node(i);
    if (n.op_type() != "Cast" || !isFloatOrHalf(castTarget(n))) {
      ++i;
      continue;
    }
    // These must be copies, because deleting the node destroys the strings that n refers to. The
    // index is not advanced afterwards, since the next node moves into position i.
    const std::string in = n.input(0);
    const std::string out = n.output(0);
    g.mutable_node()->DeleteSubrange(i, 1);
    ++removed;
    if (isGraphOutput(g, out)) {
      // The graph output keeps its name: the node that fed the Cast now writes it directly.
      if (isGraphInput(g, in)) fail("a Cast joins the graph input " + in + " to an output");
      // For example, if A writes h and a Cast turns h into the output y, A now writes y. Other
      // nodes that read h must then be switched to y as well, or they would read a value that
      // nothing produces.
      renameProducer(g, in, out);
      renameUses(g, in, out);
    } else {
      renameUses(g, out, in);
    }
  }
  return removed;
}

void setSquareShape(onnx::ValueInfoProto& v, int size) {
  auto* shape = v.mutable_type()->mutable_tensor_type()->mutable_shape();
  if (shape->dim_size() != 4) fail("value " + v.name() + " is not four-dimensional");
  // Setting a number also replaces a symbolic dimension name, since a dimension holds one or the
  // other. Batch and channels, dimensions 0 and 1, are left as they are.
  shape->mutable_dim(2)->set_dim_value(size);
  shape->mutable_dim(3)->set_dim_value(size);
}

int64_t scaledSize(int64_t v, int inputSize, int trainedSize) {
  // The product is tested before dividing, so nothing is rounded. With trainedSize 1024 and
  // inputSize 512, a size of 64 becomes 32, while 63 gives 32256, which 1024 does not divide, and
  // the conversion fails.
  if ((v * inputSize) % trainedSize != 0) {
    fail("Resize size " + std::to_string(v) + " does not scale to a whole number at input " +
         std::to_string(inputSize));
  }
  return v * inputSize / trainedSize;
}

// The tensor a value name holds when it is a constant: an initialiser or a Constant node.
TensorProto* constantTensor(onnx::GraphProto& g, const std::string& name) {
  // The result points into the graph itself, so a caller that changes the tensor changes the
  // model.
  for (TensorProto& t : *g.mutable_initializer()) {
    if (t.name() == name) return &t;
  }
  for (onnx::NodeProto& n : *g.mutable_node()) {
    if (n.op_type() != "Constant" || n.output(0) != name) continue;
    for (onnx::AttributeProto& a : *n.mutable_attribute()) {
      if (a.name() == "value") return a.mutable_t();
    }
  }
  return nullptr;
}

const onnx::NodeProto* producerOf(const onnx::GraphProto& g, const std::string& name) {
  for (const onnx::NodeProto& n : g.node()) {
    for (const std::string& out : n.output()) {
      if (out == name) return &n;
    }
  }
  return nullptr;
}

int scaleResizeTargets(onnx::GraphProto& g, int inputSize, int trainedSize) {
  std::set<TensorProto*> scaled;  // a constant shared by several Resize nodes is scaled once
  int count = 0;
  for (const onnx::NodeProto& n : g.node()) {
    // Input 3 of Resize holds the target sizes. It is optional, and a node where it is absent or
    // empty is driven by scale factors, which do not depend on the input size and need no change.
    if (n.op_type() != "Resize" || n.input_size() < 4 || n.input(3).empty()) continue;
    const std::string& sizes = n.input(3);
    if (TensorProto* t = constantTensor(g, sizes)) {
      // All four sizes are baked: scale the spatial two.
      std::vector<int64_t> v = int64Values(*t);
      if (v.size() != 4) fail("Resize sizes " + sizes + " do not have four values");
      // insert reports whether the tensor is new. Without this test, a constant shared by two
      // Resize nodes would go from 64 to 32 and then to 16 when the input is halved. The node
      // still counts below, because count is of Resize nodes and not of constants.
      if (scaled.insert(t).second) {
        v[2] = scaledSize(v[2], inputSize, trainedSize);
        v[3] = scaledSize(v[3], inputSize, trainedSize);
        setInt64Values(*t, v);
      }
      ++count;
      continue;
    }
    // Sizes = Concat(batch and channels taken from the input's shape, baked spatial size).
    const onnx::NodeProto* concat = producerOf(g, sizes);
    if (!concat || concat->op_type() != "Concat") fail("Resize sizes " + sizes + " not traced");
    bool found = false;
    for (const std::string& part : concat->input()) {
      TensorProto* t = constantTensor(g, part);
      // Parts computed at run time, such as batch and channels taken from a shape, are not
      // constants and pass through unchanged.
      if (!t) continue;
      // This is set before the sharing test, so a node whose constant was already scaled for
      // another Resize is still accepted.
      found = true;
      if (!scaled.insert(t).second) continue;
      std::vector<int64_t> v = int64Values(*t);
      for (int64_t& x : v) x = scaledSize(x, inputSize, trainedSize);
      setInt64Values(*t, v);
    }
    if (!found) fail("Resize sizes " + sizes + " hold no baked size");
    ++count;
  }
  return count;
}

// Keeps the first graph output and only the nodes and initialisers it depends on.
int keepFirstOutput(onnx::GraphProto& g) {
  if (g.output_size() < 1) fail("the model has no output");
  // With a single output the count is 0 and nothing is deleted.
  g.mutable_output()->DeleteSubrange(1, g.output_size() - 1);

  std::set<std::string> needed = {g.output(0).name()};
  std::vector<bool> keep(g.node_size(), false);
  // Nodes are in topological order: walking backwards sees every consumer before its producers.
  for (int i = g.node_size() - 1; i >= 0; --i) {
    const onnx::NodeProto& n = g.node(i);
    for (const std::string& out : n.output()) {
      // One needed output is enough to keep a node, even if its other outputs are unused.
      if (needed.count(out)) keep[i] = true;
    }
    if (!keep[i]) continue;
    for (const std::string& in : n.input()) {
      // An empty name marks an optional input that was left out, so it refers to no value.
      if (!in.empty()) needed.insert(in);
    }
  }
  std::vector<onnx::NodeProto> nodes;
  for (int i = 0; i < g.node_size(); ++i) {
    if (keep[i]) nodes.push_back(g.node(i));
  }
  g.clear_node();
  for (onnx::NodeProto& n : nodes) *g.add_node() = std::move(n);

  std::vector<TensorProto> inits;
  for (const TensorProto& t : g.initializer()) {
    // By now needed holds the inputs of every kept node, so initialisers that only dropped nodes
    // read are left out.
    if (needed.count(t.name())) inits.push_back(t);
  }
  g.clear_initializer();
  for (TensorProto& t : inits) *g.add_initializer() = std::move(t);
  return g.node_size();
}

}  // namespace

float halfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1fu;
  const uint32_t mantissa = half & 0x3ffu;
  float magnitude;
  if (exponent == 0) {
    // A subnormal has no implicit leading bit and counts in steps of 2^-24, so 0x0001 gives 2^-24
    // and a zero mantissa gives 0.
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);  // zero or subnormal
  } else if (exponent == 0x1f) {
    magnitude = mantissa == 0 ? INFINITY : NAN;
  } else {
    // The implicit leading bit is 0x400, and 25 is the exponent bias of 15 plus the 10 mantissa
    // bits. For 0x3C00 the exponent is 15 and the mantissa 0, so the result is 1024 * 2^-10 = 1.
    magnitude = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  }
  // Negating the magnitude, rather than multiplying by a sign, also turns 0x8000 into negative
  // zero.
  return sign ? -magnitude : magnitude;
}

ConversionReport convertModel(onnx::ModelProto& model, int inputSize) {
  onnx::GraphProto& g = *model.mutable_graph();
  ConversionReport report;
  if (g.input_size() != 1) fail("the model does not have exactly one input");
  const auto& inShape = g.input(0).type().tensor_type().shape();
  // A symbolic dimension reads as 0 here, so a model with a dynamic height or width is refused
  // too.
  if (inShape.dim_size() != 4 || inShape.dim(2).dim_value() <= 0 ||
      inShape.dim(2).dim_value() != inShape.dim(3).dim_value()) {
    fail("the model's input is not a fixed square [N, C, S, S] image");
  }
  report.trainedSize = static_cast<int>(inShape.dim(2).dim_value());
  if (inputSize <= 0) fail("the input size must be positive");

  for (TensorProto& t : *g.mutable_initializer()) {
    if (t.data_type() != TensorProto::FLOAT16) continue;
    convertTensorToFloat(t);
    ++report.tensorsConverted;
  }
  for (onnx::NodeProto& n : *g.mutable_node()) {
    if (n.op_type() != "Constant") continue;
    for (onnx::AttributeProto& a : *n.mutable_attribute()) {
      if (a.has_t() && a.t().data_type() == TensorProto::FLOAT16) {
        convertTensorToFloat(*a.mutable_t());
        ++report.tensorsConverted;
      }
    }
  }
  report.castsRemoved = removeFloatCasts(g);
  // This runs before pruning, so the reported number includes Resize nodes that keepFirstOutput
  // then drops.
  report.resizeTargetsScaled = scaleResizeTargets(g, inputSize, report.trainedSize);
  report.nodesKept = keepFirstOutput(g);

  // Shapes recorded for the exported size no longer hold; the runtime infers them again.
  g.clear_value_info();
  setSquareShape(*g.mutable_input(0), inputSize);
  g.mutable_input(0)->mutable_type()->mutable_tensor_type()->set_elem_type(TensorProto::FLOAT);
  onnx::ValueInfoProto& out = *g.mutable_output(0);
  out.mutable_type()->mutable_tensor_type()->set_elem_type(TensorProto::FLOAT);
  // An output of another rank keeps its declared shape, because setSquareShape would throw on it.
  if (out.type().tensor_type().shape().dim_size() == 4) setSquareShape(out, inputSize);
  return report;
}

ConversionReport convertModelFile(const std::string& inPath, const std::string& outPath,
                                  int inputSize) {
  onnx::ModelProto model;
  {
    std::ifstream in(inPath, std::ios::binary);
    if (!in) fail("cannot open " + inPath);
    if (!model.ParseFromIstream(&in)) fail(inPath + " is not an ONNX model");
  }
  // The input stream is closed by now and the model is wholly in memory. If conversion throws,
  // nothing has been written and an existing file at outPath is untouched.
  ConversionReport report = convertModel(model, inputSize);

  const std::string tmpPath = outPath + ".partial";
  {
    std::ofstream out(tmpPath, std::ios::binary | std::ios::trunc);
    if (!out || !model.SerializeToOstream(&out)) {
      std::remove(tmpPath.c_str());
      fail("cannot write " + tmpPath);
    }
    // Buffered bytes may reach the disk only on close, so a full disk can first show up here.
    // Checking the stream again keeps a short file from being renamed into place.
    out.close();
    if (!out) {
      std::remove(tmpPath.c_str());
      fail("cannot write " + tmpPath);
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmpPath, outPath, ec);
  if (ec) {
    std::remove(tmpPath.c_str());
    fail("cannot rename " + tmpPath + " to " + outPath + ": " + ec.message());
  }
  return report;
}

}  // namespace pwtools
