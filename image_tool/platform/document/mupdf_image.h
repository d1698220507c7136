/* Pictures through MuPDF: the image formats it reads and the first page of its documents. */
#ifndef PW_MUPDF_IMAGE_H
#define PW_MUPDF_IMAGE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fz_context fz_context;

/* Pixels handed out of MuPDF: rows of width * channels bytes, RGBA (channels 4); free() them. */
typedef struct {
  int width;
  int height;
  int channels;
  unsigned char* samples;
} PwPixels;

/* Decodes an image file MuPDF knows (BMP, PNM, JPEG 2000, ...) at its pixel size or, when the
 * bytes are no such image and docType names a document type (a MIME type such as
 * "application/pdf"), renders the document's first page at 72 dpi on a transparent background
 * within the render time budget. Refuses results larger than maxPixels before allocating them.
 * Returns 0 on success, -1 with a reason in err (PW_ERROR_SIZE bytes) otherwise. */
int pwMupdfLoadFirstPage(fz_context* ctx, const unsigned char* data, size_t size,
                         const char* docType, uint64_t maxPixels, PwPixels* out, char* err);

#ifdef __cplusplus
}
#endif

#endif
