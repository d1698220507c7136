/* PDF documents through MuPDF. Each function runs its MuPDF calls inside its own fz_try, so no
 * error jump leaves this file: callers get a status code (0 success, -1 failure). Objects handed
 * out are dropped with the matching function, which never fails. */
#ifndef PW_PDF_MUPDF_H
#define PW_PDF_MUPDF_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fz_context fz_context;
typedef struct pdf_document pdf_document;
typedef struct pdf_page pdf_page;

/* Opens a PDF file. A document that needs a password is opened only when the empty password
 * unlocks it. */
int pwPdfOpen(fz_context* ctx, const char* path, pdf_document** out);
void pwPdfDropDocument(fz_context* ctx, pdf_document* doc);

int pwPdfCountPages(fz_context* ctx, pdf_document* doc, int* out);

/* The object at path, a list of keys separated by "/" that starts at the trailer (for example
 * "Root/PageLabels"), with everything under it resolved, written out as a token stream that the
 * caller frees with free():
 *   z            null (also an absent key, a cycle, or anything deeper than the depth limit)
 *   t / f        true / false
 *   i<digits>;   integer          r<number>;  real
 *   n<len>:<..>  name             s<len>:<..> string (raw bytes)
 *   a<count>;    array, then count values
 *   d<count>;    dictionary, then count pairs of a name and a value */
int pwPdfLookup(fz_context* ctx, pdf_document* doc, const char* path, char** out, size_t* outSize);

int pwPdfLoadPage(fz_context* ctx, pdf_document* doc, int index, pdf_page** out);
void pwPdfDropPage(fz_context* ctx, pdf_page* page);

/* The page's media box (inherited from the page tree when the page has none of its own) and its
 * display rotation, a multiple of 90 in 0..270. */
typedef struct {
  double x0, y0, x1, y1;
  int rotation;
} PwPdfPageGeometry;
int pwPdfPageGeometry(fz_context* ctx, pdf_page* page, PwPdfPageGeometry* out);

/* The page's plain text in UTF-8 (lines separated by line feeds), malloc'd. */
int pwPdfPageText(fz_context* ctx, pdf_page* page, char** out, size_t* outSize);

/* Draws the page's media box, turned by its rotation, stretched onto width x height pixels of
 * white RGB rows (stride bytes apart) that the caller owns. */
int pwPdfRenderPage(fz_context* ctx, pdf_page* page, int width, int height, int stride,
                    unsigned char* samples);

#ifdef __cplusplus
}
#endif

#endif
