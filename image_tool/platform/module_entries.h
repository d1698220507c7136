#pragma once

// The modules and the entry points each exports. A factory takes one text (a model file or folder)
// and returns a new engine that the caller owns, or nullptr.

namespace pw {

constexpr const char* OCR_MODULE = "ocr";
constexpr const char* NEW_TEXT_RECOGNIZER = "pwNewTextRecognizer";

constexpr const char* VISION_MODULE = "vision";
constexpr const char* NEW_FACE_DETECTOR = "pwNewFaceDetector";
constexpr const char* NEW_SALIENCY_DETECTOR = "pwNewSaliencyDetector";
constexpr const char* NEW_FOREGROUND_MASKER = "pwNewForegroundMasker";

// HEIF decoding: bool pwDecodeHeif(const char* data, size_t size, Image* image).
constexpr const char* HEIF_MODULE = "heif";
constexpr const char* DECODE_HEIF = "pwDecodeHeif";

// TIFF, GIF and WebP: bool pwDecodeTiff(const char* data, size_t size, bool keepGrey,
// Image* image); bool pwDecodeGif and pwDecodeWebp(const char* data, size_t size, Image*
// image); void pwEncodeTiff(const Image* image, std::string* out), empty when it cannot encode.
constexpr const char* CODECS_MODULE = "codecs";
constexpr const char* DECODE_TIFF = "pwDecodeTiff";
constexpr const char* DECODE_GIF = "pwDecodeGif";
constexpr const char* DECODE_WEBP = "pwDecodeWebp";
constexpr const char* ENCODE_TIFF = "pwEncodeTiff";

// PDF and document pictures on MuPDF: PdfService* pwPdfService() (the module's own, never freed)
// and bool pwLoadDocumentImage(const char* data, size_t size, const char* name, Image* image,
// std::string* err).
constexpr const char* DOCUMENT_MODULE = "document";
constexpr const char* PDF_SERVICE = "pwPdfService";
constexpr const char* LOAD_DOCUMENT_IMAGE = "pwLoadDocumentImage";

// The clipboard on Wayland through data-control: Pasteboard* pwOpenWaylandPasteboard(std::string*
// why), a new clipboard that the caller owns, or nullptr with the reason.
constexpr const char* WAYLAND_MODULE = "wayland";
constexpr const char* OPEN_WAYLAND_PASTEBOARD = "pwOpenWaylandPasteboard";

}  // namespace pw
