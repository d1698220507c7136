// The model converter: a half-precision model exported at one size, once converted, computes in
// OpenCV's dnn module what the same network built directly in single precision at the new size
// computes.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include <opencv2/dnn.hpp>

#include "model_convert.h"

namespace pwtools {
namespace {

using onnx::TensorProto;

// The nearest half-precision number (round to nearest even), for the values the tests use.
uint16_t floatToHalf(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  uint32_t sign = (bits >> 16) & 0x8000u;
  int exponent = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
  uint32_t mantissa = bits & 0x7fffffu;
  if (exponent <= 0 || exponent >= 31) return static_cast<uint16_t>(sign);  // not needed here
  uint32_t half = sign | (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
  uint32_t rest = mantissa & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (half & 1u))) ++half;
  return static_cast<uint16_t>(half);
}

// Builds a small segmentation-like network in the form the exporter leaves it: input Cast to
// half, half weights, Resize back to the input size through a baked size, Cast back to float on
// every output. With half = false the same network is built directly in single precision with
// the given weights (no Casts, one output).
class ModelBuilder {
 public:
  ModelBuilder(bool half, int size) : half_(half), size_(size) {
    model_.set_ir_version(8);
    model_.add_opset_import()->set_version(15);
    graph_ = model_.mutable_graph();
    graph_->set_name("tiny");
  }

  void addTensor(const std::string& name, const std::vector<int64_t>& dims,
                 const std::vector<float>& values) {
    TensorProto* t = graph_->add_initializer();
    t->set_name(name);
    for (int64_t d : dims) t->add_dims(d);
    if (half_) {
      std::vector<uint16_t> h;
      for (float v : values) h.push_back(floatToHalf(v));
      t->set_data_type(TensorProto::FLOAT16);
      t->set_raw_data(h.data(), h.size() * 2);
    } else {
      t->set_data_type(TensorProto::FLOAT);
      t->set_raw_data(values.data(), values.size() * 4);
    }
  }

  onnx::NodeProto* node(const std::string& op, std::vector<std::string> in,
                        std::vector<std::string> out) {
    onnx::NodeProto* n = graph_->add_node();
    n->set_op_type(op);
    n->set_name(out[0] + "_node");
    for (auto& i : in) n->add_input(i);
    for (auto& o : out) n->add_output(o);
    return n;
  }

  static void intAttr(onnx::NodeProto* n, const std::string& name, int64_t v) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INT);
    a->set_i(v);
  }
  static void intsAttr(onnx::NodeProto* n, const std::string& name, std::vector<int64_t> v) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::INTS);
    for (int64_t x : v) a->add_ints(x);
  }
  static void stringAttr(onnx::NodeProto* n, const std::string& name, const std::string& v) {
    auto* a = n->add_attribute();
    a->set_name(name);
    a->set_type(onnx::AttributeProto::STRING);
    a->set_s(v);
  }

  void constantInt64(const std::string& name, std::vector<int64_t> values) {
    onnx::NodeProto* n = node("Constant", {}, {name});
    auto* a = n->add_attribute();
    a->set_name("value");
    a->set_type(onnx::AttributeProto::TENSOR);
    TensorProto* t = a->mutable_t();
    t->set_data_type(TensorProto::INT64);
    t->add_dims(static_cast<int64_t>(values.size()));
    t->set_raw_data(values.data(), values.size() * 8);
  }

  void valueInfo(onnx::ValueInfoProto* v, const std::string& name, std::vector<int64_t> dims) {
    v->set_name(name);
    auto* tt = v->mutable_type()->mutable_tensor_type();
    tt->set_elem_type(TensorProto::FLOAT);
    for (int64_t d : dims) tt->mutable_shape()->add_dim()->set_dim_value(d);
  }

  // (Cast) Conv 3x3 -> Relu -> MaxPool 2 -> Resize to the input size -> Conv 1x1 -> Sigmoid
  // (Cast); the pooled features are a second output, as the side outputs of the real model are.
  onnx::ModelProto build(const std::vector<float>& w1, const std::vector<float>& b1,
                         const std::vector<float>& w2, const std::vector<float>& b2) {
    valueInfo(graph_->add_input(), "input", {1, 3, size_, size_});
    std::string x = "input";
    if (half_) {
      intAttr(node("Cast", {"input"}, {"input_half"}), "to", TensorProto::FLOAT16);
      x = "input_half";
    }
    addTensor("w1", {4, 3, 3, 3}, w1);
    addTensor("b1", {4}, b1);
    addTensor("w2", {1, 4, 1, 1}, w2);
    addTensor("b2", {1}, b2);
    addTensor("unused", {2}, {1.0f, 2.0f});
    onnx::NodeProto* conv = node("Conv", {x, "w1", "b1"}, {"c1"});
    intsAttr(conv, "kernel_shape", {3, 3});
    intsAttr(conv, "pads", {1, 1, 1, 1});
    node("Relu", {"c1"}, {"r1"});
    onnx::NodeProto* pool = node("MaxPool", {"r1"}, {"p1"});
    intsAttr(pool, "kernel_shape", {2, 2});
    intsAttr(pool, "strides", {2, 2});

    // sizes = Concat(Shape(p1)[0:2], baked [size, size]), as the exporter writes Resize targets.
    node("Shape", {"p1"}, {"shape"});
    constantInt64("starts", {0});
    constantInt64("ends", {2});
    node("Slice", {"shape", "starts", "ends"}, {"batch_channels"});
    constantInt64("spatial", {size_, size_});
    intAttr(node("Concat", {"batch_channels", "spatial"}, {"sizes"}), "axis", 0);
    std::string resizeIn = "p1";
    if (half_) {  // the exporter runs Resize in single precision between two Casts
      intAttr(node("Cast", {"p1"}, {"p1_float"}), "to", TensorProto::FLOAT);
      resizeIn = "p1_float";
    }
    onnx::NodeProto* resize = node("Resize", {resizeIn, "", "", "sizes"}, {"up"});
    stringAttr(resize, "mode", "linear");
    stringAttr(resize, "coordinate_transformation_mode", "half_pixel");
    std::string up = "up";
    if (half_) {
      intAttr(node("Cast", {"up"}, {"up_half"}), "to", TensorProto::FLOAT16);
      up = "up_half";
    }
    intsAttr(node("Conv", {up, "w2", "b2"}, {"c2"}), "kernel_shape", {1, 1});
    if (half_) {
      node("Sigmoid", {"c2"}, {"prob_half"});
      intAttr(node("Cast", {"prob_half"}, {"output"}), "to", TensorProto::FLOAT);
      intAttr(node("Cast", {"p1"}, {"side"}), "to", TensorProto::FLOAT);
    } else {
      node("Sigmoid", {"c2"}, {"output"});
    }
    valueInfo(graph_->add_output(), "output", {1, 1, size_, size_});
    if (half_) valueInfo(graph_->add_output(), "side", {1, 4, size_ / 2, size_ / 2});
    return model_;
  }

 private:
  bool half_;
  int64_t size_;
  onnx::ModelProto model_;
  onnx::GraphProto* graph_;
};

std::vector<float> randomValues(size_t n, std::mt19937& rng) {
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// The values a half-precision weight holds once read back.
std::vector<float> roundedToHalf(const std::vector<float>& v) {
  std::vector<float> r;
  for (float x : v) r.push_back(halfToFloat(floatToHalf(x)));
  return r;
}

cv::Mat runModel(const onnx::ModelProto& model, const cv::Mat& image) {
  std::string bytes = model.SerializeAsString();
  cv::dnn::Net net = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  net.setInput(cv::dnn::blobFromImage(image, 1.0 / 256, cv::Size(), cv::Scalar(128, 128, 128)));
  return net.forward().clone();
}

TEST(ModelConverter, HalfToFloatKnownValues) {
  struct Case {
    uint16_t half;
    float value;
  };
  const Case cases[] = {
      {0x0000, 0.0f},
      {0x3c00, 1.0f},
      {0xc000, -2.0f},
      {0x3555, 0.333251953125f},
      {0x7bff, 65504.0f},
      {0x0400, 6.103515625e-05f},
      {0x0001, 5.9604644775390625e-08f},
      {0x03ff, 6.097555160522461e-05f},
      {0x7c00, INFINITY},
      {0xfc00, -INFINITY},
  };
  for (const Case& c : cases) EXPECT_EQ(halfToFloat(c.half), c.value) << std::hex << c.half;
  EXPECT_TRUE(std::signbit(halfToFloat(0x8000)));
  EXPECT_TRUE(std::isnan(halfToFloat(0x7e00)));
  EXPECT_TRUE(std::isnan(halfToFloat(0x7c01)));
}

TEST(ModelConverter, ConvertedModelComputesWhatTheNetworkComputesAtTheNewSize) {
  std::mt19937 rng(42);
  std::vector<float> w1 = randomValues(4 * 3 * 3 * 3, rng), b1 = randomValues(4, rng);
  std::vector<float> w2 = randomValues(4, rng), b2 = randomValues(1, rng);

  const int exported = 32;
  onnx::ModelProto half = ModelBuilder(true, exported).build(w1, b1, w2, b2);

  cv::Mat image(1, 1, CV_8UC3);
  for (int size : {24, 16}) {
    onnx::ModelProto converted = half;
    ConversionReport report = convertModel(converted, size);
    EXPECT_EQ(report.trainedSize, exported);
    EXPECT_EQ(report.tensorsConverted, 5);
    EXPECT_EQ(report.castsRemoved, 5);
    EXPECT_EQ(report.resizeTargetsScaled, 1);
    ASSERT_EQ(converted.graph().output_size(), 1);
    EXPECT_EQ(converted.graph().output(0).name(), "output");
    for (const TensorProto& t : converted.graph().initializer()) {
      EXPECT_EQ(t.data_type(), TensorProto::FLOAT) << t.name();
      EXPECT_NE(t.name(), "unused");
    }
    for (const onnx::NodeProto& n : converted.graph().node()) EXPECT_NE(n.op_type(), "Cast");

    // The reference: the same network, weights as the half-precision file holds them, built
    // directly in single precision at the new size.
    onnx::ModelProto reference =
        ModelBuilder(false, size)
            .build(roundedToHalf(w1), roundedToHalf(b1), roundedToHalf(w2), roundedToHalf(b2));

    image.create(size, size, CV_8UC3);
    cv::randu(image, 0, 256);
    cv::Mat got = runModel(converted, image);
    cv::Mat want = runModel(reference, image);
    ASSERT_EQ(got.dims, 4) << size;
    EXPECT_EQ(got.size[2], size);
    EXPECT_EQ(got.size[3], size);
    ASSERT_EQ(cv::MatSize(got.size), cv::MatSize(want.size));
    EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 1e-6) << size;
    // The comparison means something only if the output depends on the picture.
    cv::Mat other = runModel(converted, 255 - image);
    EXPECT_GT(cv::norm(got, other, cv::NORM_INF), 1e-3) << size;
  }
}

TEST(ModelConverter, RefusesASizeTheBakedTargetsDoNotScaleTo) {
  std::mt19937 rng(1);
  onnx::ModelProto half = ModelBuilder(true, 32).build(randomValues(108, rng), randomValues(4, rng),
                                                       randomValues(4, rng), randomValues(1, rng));
  onnx::ModelProto whole = half;
  EXPECT_NO_THROW(convertModel(whole, 20));  // 32 -> 20: every target scales to whole pixels
  // A baked target of 30 would become 22.5 pixels at 24: refused, not silently rounded.
  for (onnx::NodeProto& n : *half.mutable_graph()->mutable_node()) {
    if (n.op_type() == "Constant" && n.output(0) == "spatial") {
      std::vector<int64_t> v = {30, 30};
      n.mutable_attribute(0)->mutable_t()->set_raw_data(v.data(), v.size() * sizeof(int64_t));
    }
  }
  EXPECT_THROW(convertModel(half, 24), std::runtime_error);
}

}  // namespace
}  // namespace pwtools
