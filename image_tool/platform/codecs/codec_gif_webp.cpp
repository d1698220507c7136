// GIF (giflib) and WebP (libwebp with its demuxer) decoding: the first frame of animations.
// The tool links codec_module_client.cpp in place of this file's functions (so that giflib and
// libwebp load only for such a picture): keep to the functions it replaces.

#include <gif_lib.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/codecs/codec_formats.h"
#include "platform/image_codec.h"

namespace pw::codec {

namespace {

// Turns GIF or WebP bytes held in memory into an Image holding one picture, or nothing when the
// data cannot be read. For GIF, giflib pulls its input through a callback that advances a cursor
// over the caller's bytes, and the decoder walks the records until the first image, paints it and
// returns without reading later frames. For WebP, the header decides between the animation
// decoder, whose frame is copied out, and a direct decode into the Image's own memory. Library
// handles sit in owning pointers, so each early return releases them.
struct GifSource {
  std::string_view bytes;
  size_t pos = 0;
};

// Returns fewer bytes than asked once the input runs out, and 0 at its end, which giflib treats as
// a failed read. The cursor never passes the size, so the subtraction cannot wrap.
int gifRead(GifFileType* gif, GifByteType* buf, int size) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  size_t n = std::min<size_t>(static_cast<size_t>(size), src->bytes.size() - src->pos);
  std::memcpy(buf, src->bytes.data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

void closeGif(GifFileType* g) {
  DGifCloseFile(g, nullptr);
}
using GifPtr = std::unique_ptr<GifFileType, Deleter<GifFileType, closeGif>>;

void freeAnimDecoder(WebPAnimDecoder* d) {
  WebPAnimDecoderDelete(d);
}
using AnimDecoderPtr = std::unique_ptr<WebPAnimDecoder, Deleter<WebPAnimDecoder, freeAnimDecoder>>;

}  // namespace

// The first frame on a transparent canvas of the logical screen's size.
std::optional<Image> decodeGif(std::string_view bytes) {
  GifSource src{bytes};
  int error = 0;
  // giflib keeps the address of src for its later reads. src is declared before gif and so
  // outlives it.
  GifPtr gif(DGifOpen(&src, gifRead, &error));
  if (!gif) return std::nullopt;
  int transparent = NO_TRANSPARENT_COLOR;
  while (true) {
    GifRecordType type;
    if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::nullopt;
    if (type == TERMINATE_RECORD_TYPE) return std::nullopt;  // no image at all
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) == GIF_ERROR) return std::nullopt;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
        GraphicsControlBlock gcb{};
        // ext[0] holds the block's length and the data starts after it. Without a transparent
        // colour the field is NO_TRANSPARENT_COLOR, which is negative and matches no pixel index.
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks must be read up to the terminator, where ext becomes null;
      // otherwise the next record type would be read from the middle of this extension.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& desc = gif->Image;
    int canvasW = gif->SWidth > 0 ? gif->SWidth : desc.Width;
    int canvasH = gif->SHeight > 0 ? gif->SHeight : desc.Height;
    // Canvas and frame are checked separately because a small screen can come with a huge frame,
    // and both sizes lead to an allocation below.
    if (desc.Width <= 0 || desc.Height <= 0 || !isImageSizeAllowed(canvasW, canvasH) ||
        !isImageSizeAllowed(desc.Width, desc.Height)) {
      return std::nullopt;
    }
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return std::nullopt;
    std::vector<GifPixelType> pixels(static_cast<size_t>(desc.Width) * desc.Height);
    auto rowPtr = [&](int r) { return pixels.data() + static_cast<size_t>(r) * desc.Width; };
    if (desc.Interlace) {
      // Interlaced rows arrive in four passes. For a height of 10 they are 0, 8, then 4, then 2,
      // 6, then 1, 3, 5, 7, 9.
      static const int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int r = offsets[pass]; r < desc.Height; r += steps[pass]) {
          if (DGifGetLine(gif.get(), rowPtr(r), desc.Width) == GIF_ERROR) return std::nullopt;
        }
      }
    } else {
      for (int r = 0; r < desc.Height; ++r) {
        if (DGifGetLine(gif.get(), rowPtr(r), desc.Width) == GIF_ERROR) return std::nullopt;
      }
    }
    Image canvas(canvasH, canvasW, 4, 0);
    for (int r = 0; r < desc.Height; ++r) {
      int y = desc.Top + r;
      if (y < 0 || y >= canvasH) continue;
      uint8_t* out = canvas.ptr(y);
      const GifPixelType* in = rowPtr(r);
      for (int c = 0; c < desc.Width; ++c) {
        int x = desc.Left + c;
        // Clips a frame that sticks out: at Left 8 on a canvas 10 wide, only columns 0 and 1 are
        // drawn.
        if (x < 0 || x >= canvasW) continue;
        int index = in[c];
        // A transparent index, or one beyond the palette, leaves the canvas pixel at zero, fully
        // transparent.
        if (index == transparent || index >= map->ColorCount) continue;
        const GifColorType& color = map->Colors[index];
        uint8_t* p = out + 4 * x;
        p[0] = color.Red;
        p[1] = color.Green;
        p[2] = color.Blue;
        p[3] = 255;
      }
    }
    return canvas;
  }
}

std::optional<Image> decodeWebp(std::string_view bytes) {
  auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  WebPBitstreamFeatures features{};
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (features.has_animation) {
    WebPData webpData{data, bytes.size()};
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
    options.color_mode = MODE_RGBA;
    options.use_threads = 0;
    AnimDecoderPtr dec(WebPAnimDecoderNew(&webpData, &options));
    if (!dec) return std::nullopt;
    WebPAnimInfo info{};
    if (!WebPAnimDecoderGetInfo(dec.get(), &info) ||
        !isImageSizeAllowed(info.canvas_width, info.canvas_height)) {
      return std::nullopt;
    }
    uint8_t* frame = nullptr;
    int timestamp = 0;
    if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) return std::nullopt;
    const int width = static_cast<int>(info.canvas_width);
    Image view(static_cast<int>(info.canvas_height), width, 4, frame,
               static_cast<size_t>(width) * 4);
    // The frame's memory belongs to the decoder, which is destroyed on return, so the pixels are
    // copied first.
    return view.clone();
  }
  if (!isImageSizeAllowed(features.width, features.height)) return std::nullopt;
  Image image(features.height, features.width, features.has_alpha ? 4 : 3);
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::nullopt;
  // The colour mode must agree with the channel count chosen for the image, since libwebp writes
  // straight into its rows.
  config.output.colorspace = features.has_alpha ? MODE_RGBA : MODE_RGB;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = image.data;
  config.output.u.RGBA.stride = static_cast<int>(image.step);
  config.output.u.RGBA.size = image.total() * image.channels();
  const VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
  WebPFreeDecBuffer(&config.output);  // frees nothing of ours: the pixels are the image's
  if (status == VP8_STATUS_OUT_OF_MEMORY) throwNoMemory();
  // A truncated file also ends here, so a partly filled image is not returned.
  if (status != VP8_STATUS_OK) return std::nullopt;
  return image;
}

}  // namespace pw::codec
