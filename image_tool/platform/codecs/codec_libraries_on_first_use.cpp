// The tool's own definitions of the functions its PNG and JPEG codecs call in libspng,
// libjpeg-turbo, libdeflate and zlib: the first call into a library opens it and looks up all of
// its functions, so that a run that decodes or encodes no picture (a usage error, pdf-info, the
// clipboard's file transfer) starts without mapping them.

#include <libdeflate.h>
#include <spng.h>
#include <turbojpeg.h>
#include <zlib.h>

#include "platform/module_loader.h"

// Lists, library by library, the functions to be defined here and hands each list to
// PW_CALL_ON_FIRST_USE with the name of the shared library that holds them. A list is a macro that
// applies its parameter F once to each function, passing on the library, the return type, the
// name, the typed parameters and the bare argument names. The signatures have to match the
// included headers, and the arguments must keep the order of the parameters. The zlib list names
// deflateInit2_ because deflateInit2 is a macro in zlib.h that calls it with the version and
// structure size added.
#define PW_SPNG_FUNCTIONS(F, library)                                                             \
  F(library, void, spng_ctx_free, (spng_ctx * ctx), (ctx))                                        \
  F(library, spng_ctx*, spng_ctx_new, (int flags), (flags))                                       \
  F(library, int, spng_decode_image, (spng_ctx * ctx, void* out, size_t len, int fmt, int flags), \
    (ctx, out, len, fmt, flags))                                                                  \
  F(library, int, spng_decoded_image_size, (spng_ctx * ctx, int fmt, size_t* len),                \
    (ctx, fmt, len))                                                                              \
  F(library, int, spng_get_ihdr, (spng_ctx * ctx, struct spng_ihdr * ihdr), (ctx, ihdr))          \
  F(library, int, spng_get_trns, (spng_ctx * ctx, struct spng_trns * trns), (ctx, trns))          \
  F(library, int, spng_set_chunk_limits, (spng_ctx * ctx, size_t chunk_size, size_t cache_size),  \
    (ctx, chunk_size, cache_size))                                                                \
  F(library, int, spng_set_image_limits, (spng_ctx * ctx, uint32_t width, uint32_t height),       \
    (ctx, width, height))                                                                         \
  F(library, int, spng_set_png_buffer, (spng_ctx * ctx, const void* buf, size_t size),            \
    (ctx, buf, size))
// The list is passed by name, without arguments, so that it can be expanded with whatever F is
// needed. For spng_get_ihdr, F receives int, the name, (spng_ctx * ctx, struct spng_ihdr * ihdr)
// and (ctx, ihdr): the third and fourth give a definition its signature and a forwarding call its
// arguments. The file name carries the ABI number, .0, which ties these signatures to that binary
// interface; a plain libspng.so is usually installed only with development packages. A library
// version with another ABI number needs the list checked against its header before the name is
// changed.
PW_CALL_ON_FIRST_USE(spngLibrary, "libspng.so.0", PW_SPNG_FUNCTIONS)

#define PW_TURBOJPEG_FUNCTIONS(F, library)                                                         \
  F(library, int, tjCompress2,                                                                     \
    (tjhandle handle, const unsigned char* srcBuf, int width, int pitch, int height,               \
     int pixelFormat, unsigned char** jpegBuf, unsigned long* jpegSize, int jpegSubsamp,           \
     int jpegQual, int flags),                                                                     \
    (handle, srcBuf, width, pitch, height, pixelFormat, jpegBuf, jpegSize, jpegSubsamp, jpegQual,  \
     flags))                                                                                       \
  F(library, int, tjDecompress2,                                                                   \
    (tjhandle handle, const unsigned char* jpegBuf, unsigned long jpegSize, unsigned char* dstBuf, \
     int width, int pitch, int height, int pixelFormat, int flags),                                \
    (handle, jpegBuf, jpegSize, dstBuf, width, pitch, height, pixelFormat, flags))                 \
  F(library, int, tjDecompressHeader3,                                                             \
    (tjhandle handle, const unsigned char* jpegBuf, unsigned long jpegSize, int* width,            \
     int* height, int* jpegSubsamp, int* jpegColorspace),                                          \
    (handle, jpegBuf, jpegSize, width, height, jpegSubsamp, jpegColorspace))                       \
  F(library, int, tjDestroy, (tjhandle handle), (handle))                                          \
  F(library, void, tjFree, (unsigned char* buffer), (buffer))                                      \
  F(library, char*, tjGetErrorStr2, (tjhandle handle), (handle))                                   \
  F(library, tjhandle, tjInitCompress, (void), ())                                                 \
  F(library, tjhandle, tjInitDecompress, (void), ())
PW_CALL_ON_FIRST_USE(turbojpegLibrary, "libturbojpeg.so.0", PW_TURBOJPEG_FUNCTIONS)

#define PW_DEFLATE_FUNCTIONS(F, library)                                                     \
  F(library, libdeflate_compressor*, libdeflate_alloc_compressor, (int compression_level),   \
    (compression_level))                                                                     \
  F(library, uint32_t, libdeflate_crc32, (uint32_t crc, const void* buffer, size_t len),     \
    (crc, buffer, len))                                                                      \
  F(library, void, libdeflate_free_compressor, (struct libdeflate_compressor * compressor),  \
    (compressor))                                                                            \
  F(library, size_t, libdeflate_zlib_compress,                                               \
    (struct libdeflate_compressor * compressor, const void* in, size_t in_nbytes, void* out, \
     size_t out_nbytes_avail),                                                               \
    (compressor, in, in_nbytes, out, out_nbytes_avail))                                      \
  F(library, size_t, libdeflate_zlib_compress_bound,                                         \
    (struct libdeflate_compressor * compressor, size_t in_nbytes), (compressor, in_nbytes))
PW_CALL_ON_FIRST_USE(deflateLibrary, "libdeflate.so.0", PW_DEFLATE_FUNCTIONS)

#define PW_ZLIB_FUNCTIONS(F, library)                                                            \
  F(library, uLong, adler32, (uLong adler, const Bytef* buf, uInt len), (adler, buf, len))       \
  F(library, uLong, adler32_z, (uLong adler, const Bytef* buf, z_size_t len), (adler, buf, len)) \
  F(library, uLong, crc32, (uLong crc, const Bytef* buf, uInt len), (crc, buf, len))             \
  F(library, uLong, crc32_z, (uLong crc, const Bytef* buf, z_size_t len), (crc, buf, len))       \
  F(library, int, deflate, (z_streamp strm, int flush), (strm, flush))                           \
  F(library, int, deflateEnd, (z_streamp strm), (strm))                                          \
  F(library, int, deflateInit2_,                                                                 \
    (z_streamp strm, int level, int method, int windowBits, int memLevel, int strategy,          \
     const char* version, int stream_size),                                                      \
    (strm, level, method, windowBits, memLevel, strategy, version, stream_size))
PW_CALL_ON_FIRST_USE(zlibLibrary, "libz.so.1", PW_ZLIB_FUNCTIONS)
