// The faces command: detected faces with a clamped box, a portrait crop and a JPEG thumbnail each,
// or, when no face is found, up to three head guesses inside the most salient objects.

#include "commands/faces.h"

#include <algorithm>
#include <cmath>

#include "commands/dispatch.h"
#include "platform/file_io.h"
#include "platform/image_codec.h"

namespace pw {

namespace {

constexpr int THUMB_JPEG_QUALITY = 82;
constexpr size_t MAX_SALIENT_GUESSES = 3;
const char* const FIRST_GUESS_LABEL = "神仙萌顏";
const char* const OTHER_GUESS_LABEL = "特徵焦點";

struct FaceEntry {
  double sortX;  // the box's normalised x, the sort key
  Json json;
};

// Appends the face entry of one candidate.
void addFaceBox(std::vector<FaceEntry>& entries, const Image& picture, ImageSize fullSize,
                const PixelRect& candidate, double conf, const std::string& label) {
  const double W = fullSize.width;
  const double H = fullSize.height;
  FaceGeometry g = computeFaceGeometry(W, H, candidate);
  Json entry = Json::object();
  entry["confidence"] = conf;
  entry["sharpness"] = g.sharpness;
  entry["label"] = label;
  entry["box"] = {{"x", g.box.x / W}, {"y", g.box.y / H}, {"w", g.box.w / W}, {"h", g.box.h / H}};
  entry["id_crop"] = {
      {"x", g.idCrop.x / W}, {"y", g.idCrop.y / H}, {"w", g.idCrop.w / W}, {"h", g.idCrop.h / H}};
  entry["thumb"] = makeThumbnailURI(picture, fullSize, g.thumb);
  entries.push_back({g.box.x / W, std::move(entry)});
}

}  // namespace

PixelRect toPixelRect(const NormalisedRect& r, double W, double H) {
  return {r.x * W, (1 - r.y - r.height) * H, r.width * W, r.height * H};
}

PixelRect guessHeadInObject(const PixelRect& object) {
  PixelRect head;
  head.w = 0.42 * object.w;
  head.h = 0.3 * object.h;
  head.x = object.x + (object.w - head.w) * 0.5;
  head.y = object.y + 0.16 * object.h;
  return head;
}

FaceGeometry computeFaceGeometry(double W, double H, const PixelRect& c) {
  FaceGeometry g;

  // The box: the origin is pulled inside the image, the size kept unless it runs past the right
  // or bottom edge (what is cut off on the left or at the top is not taken off the size).
  PixelRect& b = g.box;
  b.x = c.x >= 0 ? c.x : 0;
  b.y = c.y >= 0 ? c.y : 0;
  b.w = c.w < W - b.x ? c.w : W - b.x;
  b.h = c.h < H - b.y ? c.h : H - b.y;

  // The thumbnail: a margin of a quarter of the box on every side. The size always carries the
  // full margin, so a face near the left or top edge sits off-centre.
  const double mx = 0.25 * b.w;
  const double my = 0.25 * b.h;
  PixelRect& t = g.thumb;
  t.x = b.x - mx >= 0 ? b.x - mx : 0;
  t.y = b.y - my >= 0 ? b.y - my : 0;
  t.w = b.w + 2 * mx < W - t.x ? b.w + 2 * mx : W - t.x;
  t.w = std::max(t.w, 1.0);
  t.h = b.h + 2 * my < H - t.y ? b.h + 2 * my : H - t.y;
  t.h = std::max(t.h, 1.0);

  // The portrait crop, 3:4, with the face centre at mid-width and 44 % of the height from the top,
  // pushed back inside the image where it would stick out.
  PixelRect& p = g.idCrop;
  p.h = 2.35 * b.h < H ? 2.35 * b.h : H;
  p.w = 0.75 * p.h;
  if (W < p.w) {
    p.w = W;
    p.h = W / 0.75 < H ? W / 0.75 : H;
  }
  const double cx = b.x + 0.5 * b.w;
  const double cy = b.y + 0.5 * b.h;
  p.x = cx - 0.5 * p.w;
  if (W - p.w < p.x) p.x = W - p.w;
  if (p.x < 0) p.x = 0;
  p.y = cy - 0.44 * p.h;
  if (H - p.h < p.y) p.y = H - p.h;
  if (p.y < 0) p.y = 0;

  // A size measure only: the box area in hundreds of pixels, truncated.
  g.sharpness = std::trunc(b.w * b.h / 100);
  return g;
}

std::optional<ImageRect> cropPixels(const PixelRect& r, int W, int H) {
  double left = std::floor(r.x);
  double top = std::floor(r.y);
  double right = std::ceil(r.x + r.w);
  double bottom = std::ceil(r.y + r.h);
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  if (right > W) right = W;
  if (bottom > H) bottom = H;
  // Written so that a not-a-number anywhere also ends here.
  if (!(right > left && bottom > top)) return std::nullopt;
  return ImageRect{static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                   static_cast<int>(bottom - top)};
}

std::string encodeBase64(std::string_view bytes) {
  static const char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                 static_cast<uint8_t>(bytes[i + 2]);
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += rest == 2 ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string makeThumbnailURI(const Image& picture, ImageSize fullSize, const PixelRect& r) {
  PixelRect scaled = r;
  if (picture.size() != fullSize) {
    const double kx = static_cast<double>(picture.cols) / fullSize.width;
    const double ky = static_cast<double>(picture.rows) / fullSize.height;
    scaled = {r.x * kx, r.y * ky, r.w * kx, r.h * ky};
  }
  std::optional<ImageRect> pixels = cropPixels(scaled, picture.cols, picture.rows);
  if (!pixels) return "";
  std::string jpeg = encodeJPEG(picture(*pixels), THUMB_JPEG_QUALITY);
  if (jpeg.empty()) return "";
  return "data:image/jpeg;base64," + encodeBase64(jpeg);
}

Json findFaces(const Image& picture, ImageSize fullSize, FaceDetector& faceDetector,
               SaliencyDetector& saliency) {
  const double W = fullSize.width;
  const double H = fullSize.height;
  std::vector<VisionObservation> detected;
  std::string err;
  if (!faceDetector.detectFaces(picture, &detected, &err)) return makeError(err);

  std::vector<FaceEntry> entries;
  for (const VisionObservation& face : detected) {
    addFaceBox(entries, picture, fullSize, toPixelRect(face.boundingBox, W, H), face.confidence,
               "");
  }

  // No face at all: guess heads inside the three most confident salient objects. A failed request
  // just adds nothing.
  if (detected.empty()) {
    std::vector<VisionObservation> objects;
    if (!saliency.detectSalientObjects(picture, &objects, &err)) objects.clear();
    std::stable_sort(objects.begin(), objects.end(),
                     [](const VisionObservation& a, const VisionObservation& b) {
                       return a.confidence > b.confidence;
                     });
    if (objects.size() > MAX_SALIENT_GUESSES) objects.resize(MAX_SALIENT_GUESSES);
    for (size_t i = 0; i < objects.size(); ++i) {
      PixelRect head = guessHeadInObject(toPixelRect(objects[i].boundingBox, W, H));
      addFaceBox(entries, picture, fullSize, head, objects[i].confidence,
                 i == 0 ? FIRST_GUESS_LABEL : OTHER_GUESS_LABEL);
    }
  }

  // Left to right; entries at the same x keep the order they were added in.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const FaceEntry& a, const FaceEntry& b) { return a.sortX < b.sortX; });
  Json faces = Json::array();
  for (size_t p = 0; p < entries.size(); ++p) {
    entries[p].json["index"] = p + 1;
    faces.push_back(std::move(entries[p].json));
  }
  Json result = makeSuccess();
  result["count"] = faces.size();
  result["faces"] = std::move(faces);
  return result;
}

Json runFaces(const Args& args, Services& services) {
  // The picture is needed only at the detector's size: a large JPEG is decoded reduced, which
  // saves most of the decoding time and memory.
  std::string bytes, err;
  Image picture;
  ImageSize fullSize;
  if (!readFile(args[2], &bytes, &err) ||
      !services.decoder.decodeImageReduced(bytes, args[2], FACES_MIN_LONG_SIDE, &picture, &fullSize,
                                           &err)) {
    return makeError("Cannot load image for face detection");
  }
  bytes = std::string();
  return findFaces(picture, fullSize, services.faceDetector, services.saliency);
}

}  // namespace pw
