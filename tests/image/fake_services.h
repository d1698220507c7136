#pragma once

// Fakes of every platform service, for running commands without any engine. Services that a test
// does not hand in are stand-ins that refuse every request and count it, so a command can never
// reach a real engine by accident.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatch.h"
#include "platform/image_codec.h"
#include "platform/image_mat.h"

namespace pw {

// A clipboard in memory. Each offered type holds bytes, or nothing for a type the owner lists but
// then refuses to hand over. A write makes every offered type's bytes at once and keeps them.
class FakePasteboard : public Pasteboard {
 public:
  struct Item {
    std::string png;
    std::string tiff;
  };

  bool writeItem(const std::vector<ClipboardOffer>& written, std::string* err) override {
    ++writes;
    if (writeError) {
      *err = *writeError;
      return false;
    }
    offers.clear();
    Item item;
    for (const ClipboardOffer& offer : written) {
      std::string bytes = offer.make();
      if (offer.type == "image/png") item.png = bytes;
      if (offer.type == "image/tiff") item.tiff = bytes;
      offers.emplace_back(offer.type, std::move(bytes));
    }
    items.push_back(std::move(item));
    return true;
  }
  std::vector<std::string> readTypes() override {
    std::vector<std::string> types;
    for (const auto& offer : offers) types.push_back(offer.first);
    return types;
  }
  std::optional<std::string> readData(const std::string& type) override {
    dataReads.push_back(type);
    for (const auto& offer : offers) {
      if (offer.first == type) return offer.second;
    }
    return std::nullopt;
  }

  // Hands the data over in pieces of pieceSize bytes, as a clipboard that sends in pieces does;
  // when cutAfter is set, the transfer breaks off after that many bytes.
  bool readDataInto(const std::string& type, const ByteSink& sink) override {
    std::optional<std::string> bytes = readData(type);
    if (!bytes) return false;
    for (size_t at = 0; at < bytes->size(); at += pieceSize) {
      if (cutAfter && at >= *cutAfter) return false;
      if (!sink(std::string_view(*bytes).substr(at, pieceSize))) return false;
    }
    return true;
  }

  std::vector<std::pair<std::string, std::optional<std::string>>> offers;
  size_t pieceSize = 7;
  std::optional<size_t> cutAfter;
  std::vector<Item> items;             // every successful write, in order
  std::vector<std::string> dataReads;  // the types whose data was asked for, in order
  int writes = 0;
  std::optional<std::string> writeError;  // set: every write fails with it
};

// Reads the raster formats with the real codecs; stands in for the document engine (which is not
// part of the unit tests) with a list of other pictures it knows by their exact bytes.
class FakeImageDecoder : public ImageDecoder {
 public:
  bool decodeImage(std::string_view bytes, const std::string& name, Image* image,
                   std::string* err) override {
    for (const auto& [known, picture] : documents) {
      if (known != bytes) continue;
      *image = asImage(picture.clone());
      return true;
    }
    std::optional<Image> decoded = decodeRasterImage(bytes);
    if (!decoded) {
      *err = "The image could not be read: " + name;
      return false;
    }
    *image = std::move(*decoded);
    return true;
  }
  // Raster bytes with grey kept as the real codecs keep it; the known documents as they are.
  bool decodeImageKeepingGrey(std::string_view bytes, const std::string& name, Image* image,
                              std::string* err) override {
    for (const auto& document : documents) {
      if (document.first == bytes) return decodeImage(bytes, name, image, err);
    }
    std::optional<Image> decoded = decodeRasterImage(bytes, GreyPixels::Keep);
    if (!decoded) return decodeImage(bytes, name, image, err);
    *image = std::move(*decoded);
    return true;
  }
  // Raster bytes at the real codecs' reduced scale; the known documents whole.
  bool decodeImageReduced(std::string_view bytes, const std::string& name, int minLongSide,
                          Image* image, ImageSize* fullSize, std::string* err) override {
    reducedRequests.push_back(minLongSide);
    if (sniffRasterFormat(bytes) == RasterFormat::Unknown) {
      return ImageDecoder::decodeImageReduced(bytes, name, minLongSide, image, fullSize, err);
    }
    std::optional<Image> decoded = decodeRasterImageReduced(bytes, minLongSide, fullSize);
    if (!decoded) {
      *err = "The image could not be read: " + name;
      return false;
    }
    *image = std::move(*decoded);
    return true;
  }

  std::vector<std::pair<std::string, cv::Mat>> documents;
  std::vector<int> reducedRequests;  // the smallest long side of each reduced decode asked for
};

// The stand-ins for services a test did not hand in.
constexpr const char* NOT_IN_THIS_TEST = "This service is not part of the test";

class RefusingServices : public TextRecognizer,
                         public ForegroundMasker,
                         public FaceDetector,
                         public SaliencyDetector {
 public:
  bool recognizeText(const Image&, std::vector<TextObservation>*, std::string* err) override {
    return refuse(err);
  }
  bool findForeground(const Image&, std::optional<ForegroundMask>*, std::string* err) override {
    return refuse(err);
  }
  bool renderMaskedImage(const Image&, const ForegroundMask&, Image*, std::string* err) override {
    return refuse(err);
  }
  bool maskedRows(const Image&, const ForegroundMask&, ImageRows*, std::string* err) override {
    return refuse(err);
  }
  bool detectFaces(const Image&, std::vector<VisionObservation>*, std::string* err) override {
    return refuse(err);
  }
  bool detectSalientObjects(const Image&, std::vector<VisionObservation>*,
                            std::string* err) override {
    return refuse(err);
  }

  int requests = 0;

 protected:
  bool refuse(std::string* err) {
    ++requests;
    *err = NOT_IN_THIS_TEST;
    return false;
  }
};

class RefusingPdfService : public PdfService {
 public:
  bool openDocument(const std::string&, std::unique_ptr<PdfDocument>*, std::string* err) override {
    ++requests;
    *err = NOT_IN_THIS_TEST;
    return false;
  }
  int requests = 0;
};

// The services a test hands in; any left out are the refusing stand-ins.
struct FakeOverrides {
  ImageDecoder* decoder = nullptr;
  Pasteboard* pasteboard = nullptr;
  TextRecognizer* textRecognizer = nullptr;
  PdfService* pdf = nullptr;
  ForegroundMasker* foregroundMasker = nullptr;
  FaceDetector* faceDetector = nullptr;
  SaliencyDetector* saliency = nullptr;
};

class FakeServices {
 public:
  explicit FakeServices(FakeOverrides o = {})
      : services{pick(o.decoder, decoder),
                 pick(o.pasteboard, pasteboard),
                 pick<TextRecognizer>(o.textRecognizer, refusing),
                 pick<PdfService>(o.pdf, refusingPdf),
                 pick<ForegroundMasker>(o.foregroundMasker, refusing),
                 pick<FaceDetector>(o.faceDetector, refusing),
                 pick<SaliencyDetector>(o.saliency, refusing)} {}

  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

  FakeImageDecoder decoder;
  FakePasteboard pasteboard;
  RefusingServices refusing;
  RefusingPdfService refusingPdf;
  Services services;

 private:
  template <typename T, typename Own>
  static T& pick(T* given, Own& own) {
    return given != nullptr ? *given : static_cast<T&>(own);
  }
};

}  // namespace pw
