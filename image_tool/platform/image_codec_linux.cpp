// Raster decoders and encoders on the system image libraries.

#include "platform/image_codec.h"

#include <gif_lib.h>
#include <libheif/heif.h>
#include <spng.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace pw {

bool isImageSizeAllowed(uint64_t width, uint64_t height) {
  // The limits on the sides come first so that the product cannot wrap: two sides of 2^31 give
  // 2^62, which still fits in 64 bits. Since neither side may be 0, an allowed side is at most
  // 2^28 and so also fits in an int.
  return width > 0 && height > 0 && width <= (uint64_t{1} << 31) && height <= (uint64_t{1} << 31) &&
         width * height <= MAX_IMAGE_PIXELS;
}

RasterFormat sniffRasterFormat(std::string_view b) {
  // substr stops at the end of the data, so input shorter than the prefix compares unequal and
  // needs no length check.
  auto starts = [&](std::string_view prefix) { return b.substr(0, prefix.size()) == prefix; };
  if (starts("\x89PNG\r\n\x1a\n")) return RasterFormat::Png;
  if (starts("\xff\xd8\xff")) return RasterFormat::Jpeg;
  // The lengths are given because these signatures contain a zero byte, at which a plain string
  // literal would be cut off.
  if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) {
    return RasterFormat::Tiff;
  }
  if (starts("GIF87a") || starts("GIF89a")) return RasterFormat::Gif;
  // The size is tested first because substr throws when its start lies beyond the end of the data.
  if (b.size() >= 12 && starts("RIFF") && b.substr(8, 4) == "WEBP") return RasterFormat::Webp;
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
    // Only the major brand is looked at. A picture that names one of these brands just in its list
    // of compatible brands comes back as Unknown.
    std::string_view brand = b.substr(8, 4);
    for (std::string_view known :
         {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"}) {
      if (brand == known) return RasterFormat::Heif;
    }
  }
  return RasterFormat::Unknown;
}

namespace {

// Turns a C library's release function into a unique_ptr deleter without storing a pointer to it.
// The small free functions below give each library call the exact signature that Free asks for,
// dropping results or filling in extra arguments.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const {
    if (p) Free(p);
  }
};

// ---------------------------------------------------------------- PNG

void freeSpng(spng_ctx* c) {
  spng_ctx_free(c);
}
using SpngPtr = std::unique_ptr<spng_ctx, Deleter<spng_ctx, freeSpng>>;

// Reads the header, refuses a bad size, then lets the library convert any bit depth, palette or
// grey to 8-bit RGB or RGBA straight into the Mat.
std::optional<cv::Mat> decodePng(std::string_view bytes) {
  SpngPtr ctx(spng_ctx_new(0));
  if (!ctx) return std::nullopt;
  spng_set_image_limits(ctx.get(), 1u << 31, 1u << 31);
  // Caps a single chunk, and all the chunks kept in memory together, at 64 MiB, so that a large
  // metadata chunk cannot take memory out of proportion to the picture.
  spng_set_chunk_limits(ctx.get(), 64u << 20, 64u << 20);
  if (spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size()) != 0) return std::nullopt;
  spng_ihdr ihdr{};
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0) return std::nullopt;
  if (!isImageSizeAllowed(ihdr.width, ihdr.height)) return std::nullopt;
  spng_trns trns{};
  // Transparency comes either from an alpha channel or from a tRNS chunk, which palette, grey and
  // RGB pictures may carry; a return of 0 means the chunk is there.
  bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
               ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
               spng_get_trns(ctx.get(), &trns) == 0;
  int fmt = alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  size_t size = 0;
  if (spng_decoded_image_size(ctx.get(), fmt, &size) != 0) return std::nullopt;
  cv::Mat image(static_cast<int>(ihdr.height), static_cast<int>(ihdr.width),
                alpha ? CV_8UC4 : CV_8UC3);
  // The library writes exactly this many bytes into the Mat, so its idea of the size must equal
  // the buffer's before decoding starts.
  if (size != image.total() * image.elemSize()) return std::nullopt;
  // Without SPNG_DECODE_TRNS the tRNS chunk would be ignored and such a picture would come out
  // opaque.
  if (spng_decode_image(ctx.get(), image.data, size, fmt, SPNG_DECODE_TRNS) != 0) {
    return std::nullopt;
  }
  return image;
}

// ---------------------------------------------------------------- JPEG

void freeTj(void* h) {
  tjDestroy(h);
}
struct TjDeleter {
  void operator()(void* h) const {
    if (h) freeTj(h);
  }
};
using TjPtr = std::unique_ptr<void, TjDeleter>;

// Gives three channels in each case. Ordinary files are converted to RGB by the library; CMYK and
// YCCK files are decoded to CMYK and converted here, because the library does not turn them into
// RGB itself.
std::optional<cv::Mat> decodeJpeg(std::string_view bytes) {
  TjPtr tj(tjInitDecompress());
  if (!tj) return std::nullopt;
  auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  unsigned long size = bytes.size();
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  if (tjDecompressHeader3(tj.get(), data, size, &width, &height, &subsamp, &colorspace) != 0) {
    return std::nullopt;
  }
  if (width <= 0 || height <= 0 || !isImageSizeAllowed(width, height)) return std::nullopt;
  // Warnings (such as a premature end of data) stop the decoder: a truncated file is refused.
  const int flags = TJFLAG_STOPONWARNING;
  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    cv::Mat cmyk(height, width, CV_8UC4);
    // A pitch of 0 means rows without padding, which is how a newly allocated Mat lies in memory.
    if (tjDecompress2(tj.get(), data, size, cmyk.data, width, 0, height, TJPF_CMYK, flags) != 0) {
      return std::nullopt;
    }
    // Such files are written inverted (Adobe convention): each channel times K is the colour.
    cv::Mat rgb(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = cmyk.ptr<uint8_t>(y);
      uint8_t* d = rgb.ptr<uint8_t>(y);
      for (int x = 0; x < width; ++x, s += 4, d += 3) {
        // Adding 127 before dividing rounds to nearest: an inverted cyan of 200 with an inverted K
        // of 128 gives (25600 + 127) / 255 = 100.
        d[0] = static_cast<uint8_t>((s[0] * s[3] + 127) / 255);
        d[1] = static_cast<uint8_t>((s[1] * s[3] + 127) / 255);
        d[2] = static_cast<uint8_t>((s[2] * s[3] + 127) / 255);
      }
    }
    return rgb;
  }
  cv::Mat image(height, width, CV_8UC3);
  if (tjDecompress2(tj.get(), data, size, image.data, width, 0, height, TJPF_RGB, flags) != 0) {
    return std::nullopt;
  }
  return image;
}

// ---------------------------------------------------------------- TIFF

struct MemoryFile {
  std::string_view in;         // read mode
  std::string* out = nullptr;  // write mode
  // May lie beyond the end after a seek: memRead then delivers nothing, and memWrite fills the
  // gap.
  uint64_t pos = 0;
};

// Works in both modes, since the library may read back what it has written. A read that crosses
// the end is shortened, and the smaller count tells the library so.
tmsize_t memRead(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (f->out) {
    uint64_t avail = f->pos < f->out->size() ? f->out->size() - f->pos : 0;
    uint64_t n = std::min<uint64_t>(avail, static_cast<uint64_t>(size));
    std::memcpy(buf, f->out->data() + f->pos, n);
    f->pos += n;
    return static_cast<tmsize_t>(n);
  }
  uint64_t avail = f->pos < f->in.size() ? f->in.size() - f->pos : 0;
  uint64_t n = std::min<uint64_t>(avail, static_cast<uint64_t>(size));
  std::memcpy(buf, f->in.data() + f->pos, n);
  f->pos += n;
  return static_cast<tmsize_t>(n);
}

tmsize_t memWrite(thandle_t h, void* buf, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  if (!f->out || size < 0) return -1;
  uint64_t end = f->pos + static_cast<uint64_t>(size);
  // The string only ever grows, so rewriting an earlier part, such as the header, keeps what
  // follows. A write beyond the end leaves zeros between: with 8 bytes present, 4 bytes written at
  // 20 make the size 24.
  if (end > f->out->size()) f->out->resize(end);
  std::memcpy(f->out->data() + f->pos, buf, static_cast<size_t>(size));
  f->pos = end;
  return size;
}

toff_t memSize(thandle_t h) {
  auto* f = static_cast<MemoryFile*>(h);
  return f->out ? f->out->size() : f->in.size();
}

toff_t memSeek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : memSize(h);
  // The offset type is unsigned, so a step backwards arrives as a very large number, and the
  // wrapping addition brings the position to the right place.
  f->pos = base + off;
  return f->pos;
}

// There is nothing to release here: the MemoryFile and its bytes belong to the function that
// opened the TIFF.
int memClose(thandle_t) {
  return 0;
}
// Returning 0 says that the data cannot be mapped, so the library goes through memRead instead.
int memMap(thandle_t, void**, toff_t*) {
  return 0;
}
void memUnmap(thandle_t, void*, toff_t) {}

void closeTiff(TIFF* t) {
  TIFFClose(t);
}
using TiffPtr = std::unique_ptr<TIFF, Deleter<TIFF, closeTiff>>;

// The library reports problems through global handlers that print; this tool prints nothing but
// its result.
void silenceTiff() {
  static bool done = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)done;
}

// Takes one of two routes: common 8-bit RGB and straight RGBA layouts are copied row by row, which
// keeps the samples unchanged, and other layouts go through the library's general converter, whose
// premultiplied colour has to be divided back.
std::optional<cv::Mat> decodeTiff(std::string_view bytes) {
  silenceTiff();
  // Declared before the handle, so that it is destroyed after it: closing the TIFF still uses the
  // callbacks, which point at this object.
  MemoryFile file{bytes};
  // The m in the mode switches off memory mapping.
  TiffPtr tif(TIFFClientOpen("memory", "rm", &file, memRead, memWrite, memSeek, memClose, memSize,
                             memMap, memUnmap));
  if (!tif) return std::nullopt;
  uint32_t width = 0, height = 0;
  if (!TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &width) ||
      !TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &height) ||
      !isImageSizeAllowed(width, height)) {
    return std::nullopt;
  }
  uint16_t extraCount = 0;
  uint16_t* extraTypes = nullptr;
  bool alpha =
      TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount > 0;
  // Plain 8-bit RGB strips (what encoders write for the clipboard) are read row by row, exactly.
  uint16_t photometric = 0, bits = 0, samples = 0, planar = 0;
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif.get(), TIFFTAG_PLANARCONFIG, &planar);
  // Testing the count first keeps extraTypes from being read while it is still null, as it is when
  // the tag is absent.
  bool straightAlpha = extraCount == 1 && extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
  // The last condition makes sure that a scanline fills exactly one row of the Mat; a longer one
  // would write past it.
  if (!TIFFIsTiled(tif.get()) && photometric == PHOTOMETRIC_RGB && bits == 8 &&
      planar == PLANARCONFIG_CONTIG && (samples == 3 || (samples == 4 && straightAlpha)) &&
      TIFFScanlineSize64(tif.get()) == static_cast<uint64_t>(width) * samples) {
    cv::Mat image(static_cast<int>(height), static_cast<int>(width), samples == 4 ? CV_8UC4 : CV_8UC3);
    for (uint32_t y = 0; y < height; ++y) {
      if (TIFFReadScanline(tif.get(), image.ptr<uint8_t>(static_cast<int>(y)), y, 0) < 0) {
        return std::nullopt;
      }
    }
    return image;
  }
  // Everything else goes through the library's RGBA reader. Keep the stored pixel order whatever
  // orientation the file records.
  TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  cv::Mat rgba(static_cast<int>(height), static_cast<int>(width), CV_8UC4);
  // The final 1 stops at the first error, so damaged data is refused rather than returned partly
  // filled.
  if (!TIFFReadRGBAImageOriented(tif.get(), width, height, reinterpret_cast<uint32_t*>(rgba.data),
                                 ORIENTATION_TOPLEFT, 1)) {
    return std::nullopt;
  }
  // The raster holds R, G, B, A bytes in memory order on a little-endian machine.
  static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "RGBA raster byte order");
  // Without an extra sample the converter's alpha says nothing, so just the first three planes are
  // kept and the caller gets RGB.
  if (!alpha) {
    cv::Mat rgb;
    cv::Mat channels[4];
    cv::split(rgba, channels);
    cv::merge(channels, 3, rgb);
    return rgb;
  }
  // The reader premultiplies colour by alpha; undo it.
  for (int y = 0; y < rgba.rows; ++y) {
    uint8_t* p = rgba.ptr<uint8_t>(y);
    for (int x = 0; x < rgba.cols; ++x, p += 4) {
      unsigned a = p[3];
      // Alpha 0 would divide by zero and has no colour to recover; at 255 the colour is unchanged.
      // Otherwise the division rounds to nearest: 64 at alpha 128 gives (16320 + 64) / 128 = 128.
      // The minimum catches colour larger than its alpha.
      if (a == 0 || a == 255) continue;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(std::min(255u, (p[c] * 255u + a / 2) / a));
    }
  }
  return rgba;
}

// ---------------------------------------------------------------- GIF

struct GifSource {
  std::string_view bytes;
  // Never passes the end of bytes, which keeps the subtraction in gifRead from wrapping.
  size_t pos = 0;
};

// Hands out the next bytes and returns how many there were; fewer than asked for tells the library
// that the data has ended.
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

// The first frame on a transparent canvas of the logical screen's size.
std::optional<cv::Mat> decodeGif(std::string_view bytes) {
  GifSource src{bytes};
  int error = 0;
  GifPtr gif(DGifOpen(&src, gifRead, &error));
  if (!gif) return std::nullopt;
  // A graphics control extension comes before the image it describes, so its value is carried from
  // one turn of the loop to the next. The starting value is negative and matches no colour index.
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
        // The first byte of the block is its length, and the fields start after it.
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // An extension is a chain of sub-blocks. All of them must be read, even for kinds not used
      // here, or the next record would be looked for in the middle of the chain.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) == GIF_ERROR) return std::nullopt;
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& desc = gif->Image;
    // A logical screen without a size falls back to the size of the frame.
    int canvasW = gif->SWidth > 0 ? gif->SWidth : desc.Width;
    int canvasH = gif->SHeight > 0 ? gif->SHeight : desc.Height;
    // The frame is checked as well as the canvas because it has its own buffer below and may be
    // larger than the canvas.
    if (desc.Width <= 0 || desc.Height <= 0 || !isImageSizeAllowed(canvasW, canvasH) ||
        !isImageSizeAllowed(desc.Width, desc.Height)) {
      return std::nullopt;
    }
    // A frame's own colour table takes precedence over the one shared by the whole picture.
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return std::nullopt;
    std::vector<GifPixelType> pixels(static_cast<size_t>(desc.Width) * desc.Height);
    auto rowPtr = [&](int r) { return pixels.data() + static_cast<size_t>(r) * desc.Width; };
    if (desc.Interlace) {
      // Interlaced rows are stored in four passes and are put in their final place as they are
      // read. For 10 rows the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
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
    cv::Mat canvas(canvasH, canvasW, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    for (int r = 0; r < desc.Height; ++r) {
      int y = desc.Top + r;
      // A frame may reach outside the canvas; rows and columns that do are left out.
      if (y < 0 || y >= canvasH) continue;
      uint8_t* out = canvas.ptr<uint8_t>(y);
      const GifPixelType* in = rowPtr(r);
      for (int c = 0; c < desc.Width; ++c) {
        int x = desc.Left + c;
        if (x < 0 || x >= canvasW) continue;
        int index = in[c];
        // Skipped pixels keep the canvas's transparent zeros. An index past the end of the colour
        // table is treated the same way, as it has no colour to look up.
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

// ---------------------------------------------------------------- WebP

void freeAnimDecoder(WebPAnimDecoder* d) {
  WebPAnimDecoderDelete(d);
}
using AnimDecoderPtr = std::unique_ptr<WebPAnimDecoder, Deleter<WebPAnimDecoder, freeAnimDecoder>>;

// A still picture is decoded straight into its Mat, as RGB or RGBA according to its header. Of an
// animation the first composed frame is returned, as RGBA whether or not it has transparency.
std::optional<cv::Mat> decodeWebp(std::string_view bytes) {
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
    cv::Mat view(static_cast<int>(info.canvas_height), static_cast<int>(info.canvas_width), CV_8UC4,
                 frame);
    // The frame's memory belongs to the decoder, which is deleted on return, so the pixels must be
    // copied out.
    return view.clone();
  }
  if (!isImageSizeAllowed(features.width, features.height)) return std::nullopt;
  cv::Mat image(features.height, features.width, features.has_alpha ? CV_8UC4 : CV_8UC3);
  size_t size = image.total() * image.elemSize();
  int stride = static_cast<int>(image.step);
  // The library checks the given size and stride before writing, and returns null on failure.
  uint8_t* ok = features.has_alpha
                    ? WebPDecodeRGBAInto(data, bytes.size(), image.data, size, stride)
                    : WebPDecodeRGBInto(data, bytes.size(), image.data, size, stride);
  if (ok == nullptr) return std::nullopt;
  return image;
}

// ---------------------------------------------------------------- HEIF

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

// Decodes the primary image to interleaved 8-bit RGB or RGBA. Each raw pointer is put into its
// owner as soon as the call that filled it has succeeded, so later early returns release it.
std::optional<cv::Mat> decodeHeif(std::string_view bytes) {
  HeifContextPtr ctx(heif_context_alloc());
  if (!ctx) return std::nullopt;
  // The context reads from the caller's bytes rather than a copy, so they must stay valid until it
  // is freed, which happens on return.
  if (heif_context_read_from_memory_without_copy(ctx.get(), bytes.data(), bytes.size(), nullptr)
          .code != heif_error_Ok) {
    return std::nullopt;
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
  if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                        options.get())
          .code != heif_error_Ok) {
    return std::nullopt;
  }
  HeifImagePtr image(rawImage);
  int stride = 0;
  const uint8_t* plane =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  // The size is taken again from the decoded plane, since the handle's size can differ when
  // recorded transformations are ignored. The view must describe the memory that is really there.
  int w = heif_image_get_width(image.get(), heif_channel_interleaved);
  int h = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (plane == nullptr || w <= 0 || h <= 0 || !isImageSizeAllowed(w, h)) return std::nullopt;
  cv::Mat view(h, w, alpha ? CV_8UC4 : CV_8UC3, const_cast<uint8_t*>(plane),
               static_cast<size_t>(stride));
  // The plane belongs to the library's image and its rows may be padded to the stride; the clone
  // owns its pixels and has packed rows.
  return view.clone();
}

// Both encoders here rely on this test: they choose their pixel layout from the channel count
// alone, and one-channel pictures are refused.
bool isEncodable(const cv::Mat& image) {
  return !image.empty() && image.depth() == CV_8U &&
         (image.channels() == 3 || image.channels() == 4);
}

}  // namespace

// The leading bytes alone choose the decoder. When that decoder fails, no other is tried, and the
// caller gets nothing, just as for an unknown format.
std::optional<cv::Mat> decodeRasterImage(std::string_view bytes) {
  switch (sniffRasterFormat(bytes)) {
    case RasterFormat::Png:
      return decodePng(bytes);
    case RasterFormat::Jpeg:
      return decodeJpeg(bytes);
    case RasterFormat::Tiff:
      return decodeTiff(bytes);
    case RasterFormat::Gif:
      return decodeGif(bytes);
    case RasterFormat::Webp:
      return decodeWebp(bytes);
    case RasterFormat::Heif:
      return decodeHeif(bytes);
    case RasterFormat::Unknown:
      break;
  }
  return std::nullopt;
}

// JPEG has no alpha, so the fourth channel of an RGBA picture is ignored and transparent pixels
// show whatever colour they store. Colour is kept at half resolution in both directions (4:2:0).
std::string encodeJPEG(const cv::Mat& image, int quality) {
  if (!isEncodable(image)) return {};
  TjPtr tj(tjInitCompress());
  if (!tj) return {};
  // A null buffer makes the library allocate one of the size it needs, which has to be given back
  // with tjFree, also after a failed call.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  int pixelFormat = image.channels() == 4 ? TJPF_RGBA : TJPF_RGB;
  // Passing the Mat's step lets a view into a larger picture be encoded without copying it first.
  int rc = tjCompress2(tj.get(), image.data, image.cols, static_cast<int>(image.step), image.rows,
                       pixelFormat, &buffer, &size, TJSAMP_420, quality, 0);
  std::string jpeg;
  if (rc == 0 && buffer != nullptr) jpeg.assign(reinterpret_cast<const char*>(buffer), size);
  tjFree(buffer);
  return jpeg;
}

// Writes uncompressed, top-down 8-bit strips. The tags meet the conditions of decodeTiff's
// row-by-row route, so reading the result back gives the same pixels, alpha included.
std::string encodeTIFF(const cv::Mat& image) {
  if (!isEncodable(image)) return {};
  silenceTiff();
  std::string out;
  // Both out and this object are declared before the handle, so they still exist when an early
  // return closes the TIFF and it writes through memWrite.
  MemoryFile file{{}, &out};
  TiffPtr tif(TIFFClientOpen("memory", "w", &file, memRead, memWrite, memSeek, memClose, memSize,
                             memMap, memUnmap));
  if (!tif) return {};
  const int channels = image.channels();
  TIFFSetField(tif.get(), TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(image.cols));
  TIFFSetField(tif.get(), TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(image.rows));
  TIFFSetField(tif.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif.get(), TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tif.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif.get(), TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  if (channels == 4) {
    // Marks the fourth sample as straight alpha; otherwise readers could not tell that the colour
    // is not premultiplied.
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif.get(), TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  const size_t rowBytes = static_cast<size_t>(image.cols) * channels;
  // Aims at strips of about 256 KiB: an RGB row of 1000 pixels takes 3000 bytes, giving 262144 /
  // 3000 = 87 rows. A row longer than a strip would give 0, so at least one row is used.
  uint32_t rowsPerStrip = static_cast<uint32_t>(std::max<size_t>(1, (256u << 10) / rowBytes));
  TIFFSetField(tif.get(), TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
  for (int y = 0; y < image.rows; ++y) {
    if (TIFFWriteScanline(tif.get(), const_cast<uint8_t*>(image.ptr<uint8_t>(y)),
                          static_cast<uint32_t>(y), 0) < 0) {
      return {};
    }
  }
  // Closing reports no errors, so pending data is flushed first, where a failure can still be
  // noticed.
  if (!TIFFFlush(tif.get())) return {};
  // The TIFF is closed before the string is returned, so that whatever closing writes is in the
  // result.
  tif.reset();
  return out;
}

}  // namespace pw
