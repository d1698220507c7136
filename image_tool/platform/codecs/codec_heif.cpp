// HEIF/HEIC decoding with libheif. Built into the HEIF engine module, not the tool itself.

#include <libheif/heif.h>

#include "platform/codecs/codec_formats.h"
#include "platform/image_codec.h"

namespace pw::codec {

namespace {

void freeHeifContext(heif_context* c) {
  heif_context_free(c);
}
void freeHeifHandle(heif_image_handle* h) {
  heif_image_handle_release(h);
}
void freeHeifImage(heif_image* i) {
  heif_image_release(i);
}
void freeHeifOptions(heif_decoding_options* o) {
  heif_decoding_options_free(o);
}
using HeifContextPtr = std::unique_ptr<heif_context, Deleter<heif_context, freeHeifContext>>;
using HeifHandlePtr =
    std::unique_ptr<heif_image_handle, Deleter<heif_image_handle, freeHeifHandle>>;
using HeifImagePtr = std::unique_ptr<heif_image, Deleter<heif_image, freeHeifImage>>;
using HeifOptionsPtr =
    std::unique_ptr<heif_decoding_options, Deleter<heif_decoding_options, freeHeifOptions>>;

}  // namespace

// After a failed step: nothing when the file is at fault, the run's memory error when the library
// ran out of memory. The library files a size that a file declares beyond its safety limits under
// the same code, with its own subcode: that is the file's fault.
std::nullopt_t failedStep(const heif_error& error) {
  if (error.code == heif_error_Memory_allocation_error &&
      error.subcode != heif_suberror_Security_limit_exceeded) {
    throwNoMemory();
  }
  return std::nullopt;
}

std::optional<Image> decodeHeifNow(std::string_view bytes) {
  HeifContextPtr ctx(heif_context_alloc());
  if (!ctx) return std::nullopt;
  if (heif_error e = heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(),
                                                                bytes.size(), nullptr);
      e.code != heif_error_Ok) {
    return failedStep(e);
  }
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok) {
    return std::nullopt;
  }
  HeifHandlePtr handle(rawHandle);
  int width = heif_image_handle_get_width(handle.get());
  int height = heif_image_handle_get_height(handle.get());
  if (width <= 0 || height <= 0 || !isImageSizeAllowed(width, height)) return std::nullopt;
  bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  HeifOptionsPtr options(heif_decoding_options_alloc());
  // Stored pixel order: rotation and mirroring recorded in the file are not applied.
  options->ignore_transformations = 1;
  heif_image* rawImage = nullptr;
  if (heif_error e = heif_decode_image(
          handle.get(), &rawImage, heif_colorspace_RGB,
          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
      e.code != heif_error_Ok) {
    return failedStep(e);
  }
  HeifImagePtr image(rawImage);
  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (plane == nullptr || w <= 0 || h <= 0 || !isImageSizeAllowed(w, h)) return std::nullopt;
  Image view(h, w, alpha ? 4 : 3, const_cast<uint8_t*>(plane), static_cast<size_t>(stride));
  return view.clone();
}

}  // namespace pw::codec
