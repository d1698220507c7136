// Tesseract's page layout analysis as the line detector, for where the learned detector cannot
// run (no ONNX Runtime): the upright boxes of the text lines it finds, vertical CJK lines among
// them. It needs no language data.

#include <memory>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include "platform/ocr/detect.h"
#include "platform/ocr/picture_levels.h"

namespace pw {

namespace {

class LayoutLineDetector : public LineDetector {
 public:
  bool detect(const cv::Mat& picture, std::vector<DetectedLine>* lines, std::string*) override {
    lines->clear();
    if (picture.empty()) return true;
    if (!api_) {
      setMsgSeverity(L_SEVERITY_NONE);
      api_ = std::make_unique<tesseract::TessBaseAPI>();
      api_->SetVariable("debug_file", "/dev/null");
      api_->InitForAnalysePage();
      api_->SetPageSegMode(tesseract::PSM_AUTO);
    }
    cv::Mat grey = toGrey(picture);
    api_->SetImage(grey.data, grey.cols, grey.rows, 1, static_cast<int>(grey.step));
    std::unique_ptr<tesseract::PageIterator> line(api_->AnalyseLayout());
    if (line) {
      do {
        // Rules, separators and pictures come as blocks of their own: only text blocks hold lines.
        if (!PTIsTextType(line->BlockType())) continue;
        int left, top, right, bottom;
        if (!line->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom)) continue;
        if (right - left < 2 || bottom - top < 2) continue;
        const auto l = static_cast<float>(left), t = static_cast<float>(top),
                   r = static_cast<float>(right), b = static_cast<float>(bottom);
        DetectedLine found;
        found.corners = {cv::Point2f(l, t), cv::Point2f(r, t), cv::Point2f(r, b),
                         cv::Point2f(l, b)};
        found.score = 1;
        lines->push_back(found);
      } while (line->Next(tesseract::RIL_TEXTLINE));
    }
    api_->Clear();
    return true;
  }

 private:
  std::unique_ptr<tesseract::TessBaseAPI> api_;
};

}  // namespace

std::unique_ptr<LineDetector> makeLayoutLineDetector() {
  return std::make_unique<LayoutLineDetector>();
}

}  // namespace pw
