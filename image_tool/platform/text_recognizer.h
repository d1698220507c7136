#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace pw {

// One reading of a line of text.
struct RecognizedText {
  std::string string;  // UTF-8
  float confidence;    // 0 to 1
};

// A box normalised to the image size (0 to 1) with its origin at the image's LOWER-left corner
// and y pointing up: y is the distance of the box's bottom edge from the image's bottom edge.
// Callers that report top-left boxes convert it once, with top = 1 - y - height.
struct LowerLeftRect {
  double x;
  double y;
  double width;
  double height;
};

// One line of text found in the image.
struct TextObservation {
  std::vector<RecognizedText> candidates;  // best first; may be empty
  LowerLeftRect boundingBox;
};

// Why recognition failed, in words for the user.
struct RecognitionError {
  std::string message;
};

using RecognitionResult = std::variant<std::vector<TextObservation>, RecognitionError>;

// Finds the lines of text in an image file in Traditional Chinese, Simplified Chinese, English and
// Japanese. Lines come in reading order.
class TextRecognizer {
 public:
  virtual ~TextRecognizer() = default;

  // Reads the image file at path (used unchanged) and recognises its text. A file that is missing
  // or cannot be decoded as an image is a RecognitionError.
  virtual RecognitionResult recognizeText(const std::string& path) = 0;
};

// A recognizer that has no engine: every request fails. Services that are built without a
// recognizer (by code that runs no text recognition) get this one.
class NoTextRecognizer : public TextRecognizer {
 public:
  RecognitionResult recognizeText(const std::string&) override {
    return RecognitionError{"Text recognition is not available"};
  }
};

inline TextRecognizer& noTextRecognizer() {
  static NoTextRecognizer none;
  return none;
}

// The system's recognizer. Making it costs nothing: the engine and its language models are loaded
// on first use, once per process.
std::unique_ptr<TextRecognizer> makeSystemTextRecognizer();

}  // namespace pw
