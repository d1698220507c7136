/* Calls into MuPDF, whose errors unwind with longjmp. Every call that can fail runs inside
 * pwMupdfRun (or a C function of this file), so no jump ever crosses a C++ frame that holds
 * objects with destructors: C++ callers see a status code and throw, if they want to, only
 * afterwards. */
#ifndef PW_MUPDF_GUARD_H
#define PW_MUPDF_GUARD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fz_context fz_context;

/* A context whose warnings and errors are not printed; NULL when it cannot be made. */
fz_context* pwMupdfNewContext(void);
void pwMupdfDropContext(fz_context* ctx);

/* Runs body(ctx, data) inside fz_try. Returns 0 when it finished, -1 when MuPDF raised an error,
 * whose message is copied to message (when not NULL). body must not hold C++ objects with
 * destructors. */
int pwMupdfRun(fz_context* ctx, void (*body)(fz_context*, void*), void* data, char* message,
               size_t messageSize);

/* Pixels handed out of MuPDF: rows of width * channels bytes, RGBA (channels 4); free() them. */
typedef struct {
  int width;
  int height;
  int channels;
  unsigned char* samples;
} PwPixels;

/* Decodes an image file MuPDF knows (BMP, PNM, JPEG 2000, ...) at its pixel size or, when the
 * bytes are no such image and docType names a document type (a MIME type such as
 * "application/pdf"), renders the document's first page at 72 dpi on a transparent background.
 * Refuses results larger than maxPixels before allocating them. Returns 0 on success. */
int pwMupdfLoadFirstPage(fz_context* ctx, const unsigned char* data, size_t size,
                         const char* docType, uint64_t maxPixels, PwPixels* out);

#ifdef __cplusplus
}
#endif

#endif
