/* PDF documents through MuPDF. Each function runs its MuPDF calls inside its own fz_try, so no
 * error jump leaves this file: callers get a status (0 success, -1 failure, with a reason in err,
 * PW_ERROR_SIZE bytes). Objects handed out are dropped with the matching function, which never
 * fails. */
#ifndef PW_PDF_MUPDF_H
#define PW_PDF_MUPDF_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fz_context fz_context;
typedef struct pdf_document pdf_document;
typedef struct pdf_page pdf_page;

/* Opens a PDF document read from file, which must stay open until the document is dropped. A
 * document that needs a password is opened only when the empty password
 * unlocks it. A catalogue that cannot be read (for example one nested too deeply to parse) costs
 * what it holds, not the pages: the page tree is then found among the document's objects. */
int pwPdfOpen(fz_context* ctx, FILE* file, pdf_document** out, char* err);
void pwPdfDropDocument(fz_context* ctx, pdf_document* doc);

/* The number of pages the document declares (its page tree's /Count). */
int pwPdfCountPages(fz_context* ctx, pdf_document* doc, int64_t* out, char* err);

/* The number of pages the page tree really holds: its leaves, each reference counted where it
 * stands, walked once with a guard against cycles and at most PW_PAGE_TREE_MAX_VISITS nodes (a
 * larger tree counts the leaves seen until then). 0 when the tree cannot be read. */
#define PW_PAGE_TREE_MAX_VISITS 4000000
int64_t pwPdfCountTreePages(fz_context* ctx, pdf_document* doc);

/* A PDF object read out of a document: a tree of nodes with indirect references followed. */
typedef enum {
  PW_PDF_NULL,
  PW_PDF_BOOLEAN,
  PW_PDF_INTEGER,
  PW_PDF_REAL,
  PW_PDF_NAME,
  PW_PDF_STRING,
  PW_PDF_ARRAY,
  PW_PDF_DICTIONARY
} PwPdfKind;

typedef struct PwPdfNode {
  PwPdfKind kind;
  int boolean;
  int64_t integer;
  double real;
  char* bytes; /* a Name's characters or a String's raw bytes; NULL otherwise */
  size_t length;
  char* key;                  /* in a dictionary's children: the entry's name */
  struct PwPdfNode* children; /* an Array's items or a Dictionary's entries */
  size_t count;
} PwPdfNode;

/* How deep pwPdfLookup follows arrays and dictionaries (deeper values read as null), and how many
 * nodes and string bytes it hands out in all: a hostile file can share one child many times over
 * and turn a small object graph into an enormous tree. Past a budget the lookup fails. */
#define PW_LOOKUP_MAX_DEPTH 32
#define PW_LOOKUP_MAX_NODES 1000000
#define PW_LOOKUP_MAX_BYTES (64u << 20)

/* The object at path, a list of keys separated by "/" that starts at the trailer (for example
 * "Root/PageLabels"), with everything under it resolved; a missing key, a cycle or anything past
 * the depth limit is a null node. Free the tree with pwPdfFreeNode. */
int pwPdfLookup(fz_context* ctx, pdf_document* doc, const char* path, PwPdfNode** out, char* err);
void pwPdfFreeNode(PwPdfNode* node);

int pwPdfLoadPage(fz_context* ctx, pdf_document* doc, int index, pdf_page** out, char* err);
void pwPdfDropPage(fz_context* ctx, pdf_page* page);

/* The page's media box (inherited from the page tree when the page has none of its own) and its
 * display rotation, a multiple of 90 in 0..270. */
typedef struct {
  double x0, y0, x1, y1;
  int rotation;
} PwPdfPageGeometry;
int pwPdfPageGeometry(fz_context* ctx, pdf_page* page, PwPdfPageGeometry* out, char* err);

/* The page's plain text in UTF-8 (lines separated by line feeds), malloc'd; read within the render
 * time budget. */
int pwPdfPageText(fz_context* ctx, pdf_page* page, char** out, size_t* outSize, char* err);

/* Draws the page's media box, turned by its rotation, stretched onto width x height pixels of
 * white RGB rows (stride bytes apart) that the caller owns, within the render time budget. */
int pwPdfRenderPage(fz_context* ctx, pdf_page* page, int width, int height, int stride,
                    unsigned char* samples, char* err);

#ifdef __cplusplus
}
#endif

#endif
