#include "platform/document/pdf_mupdf.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <stdlib.h>
#include <string.h>

#include "platform/document/mupdf_context.h"

/* How many objects the search for a lost page tree looks at. */
#define PW_PAGE_TREE_SEARCH_LIMIT 200000
/* How deep the page-tree walk goes; MuPDF's own page lookup is iterative, but a tree this deep
 * holds nothing a reader could page through. */
#define PW_PAGE_TREE_MAX_DEPTH 256

/* The page tree node that no other node claims as a kid: a dictionary of type Pages without a
 * parent. 0 when there is none among the first objects. */
static int pwFindPageTreeRoot(fz_context* ctx, pdf_document* doc) {
  int n = pdf_xref_len(ctx, doc);
  volatile int found = 0;
  int i;
  if (n > PW_PAGE_TREE_SEARCH_LIMIT) n = PW_PAGE_TREE_SEARCH_LIMIT;
  for (i = 1; i < n && found == 0; ++i) {
    pdf_obj* obj = NULL;
    fz_var(obj);
    fz_try(ctx) {
      obj = pdf_load_object(ctx, doc, i);
      if (pdf_name_eq(ctx, pdf_dict_get(ctx, obj, PDF_NAME(Type)), PDF_NAME(Pages)) &&
          pdf_dict_get(ctx, obj, PDF_NAME(Parent)) == NULL) {
        found = i;
      }
    }
    fz_always(ctx) {
      pdf_drop_obj(ctx, obj);
    }
    fz_catch(ctx) { /* an object that cannot be read is no page tree */
    }
  }
  return found;
}

/* When the catalogue or its page tree cannot be read, stands a plain catalogue naming the page
 * tree found among the objects in its place, so the pages stay readable. */
static void pwMendCatalog(fz_context* ctx, pdf_document* doc) {
  pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root));
  pdf_obj* catalog = NULL;
  int pages;
  if (pdf_is_dict(ctx, pdf_dict_get(ctx, root, PDF_NAME(Pages)))) return;
  pages = pwFindPageTreeRoot(ctx, doc);
  if (pages == 0) return;
  fz_var(catalog);
  fz_try(ctx) {
    catalog = pdf_new_dict(ctx, doc, 2);
    pdf_dict_put(ctx, catalog, PDF_NAME(Type), PDF_NAME(Catalog));
    pdf_dict_put_drop(ctx, catalog, PDF_NAME(Pages), pdf_new_indirect(ctx, doc, pages, 0));
    pdf_dict_put(ctx, pdf_trailer(ctx, doc), PDF_NAME(Root), catalog);
  }
  fz_always(ctx) {
    pdf_drop_obj(ctx, catalog);
  }
  fz_catch(ctx) {
    fz_rethrow(ctx);
  }
}

int pwPdfOpen(fz_context* ctx, FILE* file, pdf_document** out, char* err) {
  pdf_document* volatile doc = NULL;
  fz_stream* volatile stream = NULL;
  volatile int result = -1;
  *out = NULL;
  fz_try(ctx) {
    stream = fz_open_file_ptr_no_close(ctx, file);
    doc = pdf_open_document_with_stream(ctx, stream);
    if (pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, "")) {
      fz_throw(ctx, FZ_ERROR_GENERIC, "a password is required");
    }
    pwMendCatalog(ctx, doc);
    *out = doc;
    result = 0;
  }
  fz_always(ctx) {
    fz_drop_stream(ctx, stream); /* the document keeps its own reference */
  }
  fz_catch(ctx) {
    pdf_drop_document(ctx, doc);
    pwSetError(err, fz_caught_message(ctx));
    result = -1;
  }
  return result;
}

void pwPdfDropDocument(fz_context* ctx, pdf_document* doc) {
  pdf_drop_document(ctx, doc);
}

int pwPdfCountPages(fz_context* ctx, pdf_document* doc, int64_t* out, char* err) {
  volatile int result = -1;
  fz_try(ctx) {
    *out = pdf_count_pages(ctx, doc);
    result = 0;
  }
  fz_catch(ctx) {
    pwSetError(err, fz_caught_message(ctx));
    result = -1;
  }
  return result;
}

/* Whether a kid of a page tree node is itself a node, decided as MuPDF's page lookup decides it:
 * by its type, or without one by having kids and no media box. */
static int pwIsPageTreeNode(fz_context* ctx, pdf_obj* kid) {
  pdf_obj* type = pdf_dict_get(ctx, kid, PDF_NAME(Type));
  if (type != NULL) return pdf_name_eq(ctx, type, PDF_NAME(Pages));
  return pdf_dict_get(ctx, kid, PDF_NAME(Kids)) != NULL &&
         pdf_dict_get(ctx, kid, PDF_NAME(MediaBox)) == NULL;
}

static void pwCountLeaves(fz_context* ctx, pdf_obj* node, int depth, pdf_cycle_list* up,
                          int64_t* leaves, int64_t* visits) {
  pdf_cycle_list here;
  pdf_obj* kids;
  int i, n;
  /* A node that encloses itself adds nothing more. */
  if (depth > PW_PAGE_TREE_MAX_DEPTH || pdf_cycle(ctx, &here, up, node)) return;
  kids = pdf_dict_get(ctx, node, PDF_NAME(Kids));
  n = pdf_array_len(ctx, kids);
  for (i = 0; i<n&& * visits> 0; ++i) {
    pdf_obj* kid = pdf_array_get(ctx, kids, i);
    --*visits;
    if (pwIsPageTreeNode(ctx, kid)) {
      pwCountLeaves(ctx, kid, depth + 1, &here, leaves, visits);
    } else {
      ++*leaves;
    }
  }
}

int64_t pwPdfCountTreePages(fz_context* ctx, pdf_document* doc) {
  int64_t leaves = 0;
  int64_t visits = PW_PAGE_TREE_MAX_VISITS;
  fz_try(ctx) {
    pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
    if (root != NULL) pwCountLeaves(ctx, root, 0, NULL, &leaves, &visits);
  }
  fz_catch(ctx) {
    /* What was counted before the fault stands. */
  }
  return leaves;
}

typedef struct {
  size_t nodes;
  size_t bytes;
} PwLookupBudget;

static char* pwCopyBytes(fz_context* ctx, const char* bytes, size_t length,
                         PwLookupBudget* budget) {
  char* copy;
  if (length > budget->bytes) fz_throw(ctx, FZ_ERROR_GENERIC, "object tree too large");
  budget->bytes -= length;
  copy = malloc(length + 1);
  if (copy == NULL) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
  memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

static PwPdfNode* pwNewChildren(fz_context* ctx, PwPdfNode* node, int count,
                                PwLookupBudget* budget) {
  if (count <= 0) return NULL;
  if ((size_t)count > budget->nodes) fz_throw(ctx, FZ_ERROR_GENERIC, "object tree too large");
  node->children = calloc((size_t)count, sizeof(PwPdfNode));
  if (node->children == NULL) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
  node->count = (size_t)count;
  return node->children;
}

/* Fills node from obj. Children are counted and zeroed before they are filled, so a tree left
 * half-built by an error is still whole enough for pwPdfFreeNode. */
static void pwFillNode(fz_context* ctx, PwPdfNode* node, pdf_obj* obj, int depth,
                       pdf_cycle_list* up, PwLookupBudget* budget) {
  pdf_cycle_list here;
  int i, n;
  if (budget->nodes == 0) fz_throw(ctx, FZ_ERROR_GENERIC, "object tree too large");
  --budget->nodes;
  node->kind = PW_PDF_NULL;
  /* A reference back to an object that encloses this one ends the walk here. */
  if (pdf_cycle(ctx, &here, up, obj)) return;
  obj = pdf_resolve_indirect_chain(ctx, obj);
  if (obj == NULL || pdf_is_null(ctx, obj)) {
    return;
  } else if (pdf_is_bool(ctx, obj)) {
    node->kind = PW_PDF_BOOLEAN;
    node->boolean = pdf_to_bool(ctx, obj);
  } else if (pdf_is_int(ctx, obj)) {
    node->kind = PW_PDF_INTEGER;
    node->integer = pdf_to_int64(ctx, obj);
  } else if (pdf_is_real(ctx, obj)) {
    node->kind = PW_PDF_REAL;
    node->real = pdf_to_real(ctx, obj);
  } else if (pdf_is_name(ctx, obj)) {
    const char* name = pdf_to_name(ctx, obj);
    node->kind = PW_PDF_NAME;
    node->length = strlen(name);
    node->bytes = pwCopyBytes(ctx, name, node->length, budget);
  } else if (pdf_is_string(ctx, obj)) {
    node->kind = PW_PDF_STRING;
    node->length = pdf_to_str_len(ctx, obj);
    node->bytes = pwCopyBytes(ctx, pdf_to_str_buf(ctx, obj), node->length, budget);
  } else if (depth >= PW_LOOKUP_MAX_DEPTH) {
    return;
  } else if (pdf_is_array(ctx, obj)) {
    PwPdfNode* items;
    node->kind = PW_PDF_ARRAY;
    n = pdf_array_len(ctx, obj);
    items = pwNewChildren(ctx, node, n, budget);
    for (i = 0; i < n; ++i)
      pwFillNode(ctx, &items[i], pdf_array_get(ctx, obj, i), depth + 1, &here, budget);
  } else if (pdf_is_dict(ctx, obj)) {
    PwPdfNode* entries;
    node->kind = PW_PDF_DICTIONARY;
    n = pdf_dict_len(ctx, obj);
    entries = pwNewChildren(ctx, node, n, budget);
    for (i = 0; i < n; ++i) {
      const char* key = pdf_to_name(ctx, pdf_dict_get_key(ctx, obj, i));
      entries[i].key = pwCopyBytes(ctx, key, strlen(key), budget);
      pwFillNode(ctx, &entries[i], pdf_dict_get_val(ctx, obj, i), depth + 1, &here, budget);
    }
  }
}

static void pwFreeNodeContents(PwPdfNode* node) {
  size_t i;
  for (i = 0; i < node->count; ++i) pwFreeNodeContents(&node->children[i]);
  free(node->children);
  free(node->bytes);
  free(node->key);
}

void pwPdfFreeNode(PwPdfNode* node) {
  if (node == NULL) return;
  pwFreeNodeContents(node);
  free(node);
}

int pwPdfLookup(fz_context* ctx, pdf_document* doc, const char* path, PwPdfNode** out, char* err) {
  PwPdfNode* volatile tree = NULL;
  volatile int result = -1;
  *out = NULL;
  tree = calloc(1, sizeof(PwPdfNode));
  if (tree == NULL) {
    pwSetError(err, "out of memory");
    return -1;
  }
  fz_try(ctx) {
    pdf_obj* obj = pdf_trailer(ctx, doc);
    const char* start = path;
    PwLookupBudget budget = {PW_LOOKUP_MAX_NODES, PW_LOOKUP_MAX_BYTES};
    while (*start != '\0' && obj != NULL) {
      char key[128];
      const char* end = strchr(start, '/');
      size_t length = end ? (size_t)(end - start) : strlen(start);
      if (length >= sizeof key) fz_throw(ctx, FZ_ERROR_GENERIC, "key too long");
      memcpy(key, start, length);
      key[length] = '\0';
      obj = pdf_dict_gets(ctx, obj, key);
      start = end ? end + 1 : start + length;
    }
    pwFillNode(ctx, tree, obj, 0, NULL, &budget);
    *out = tree;
    result = 0;
  }
  fz_catch(ctx) {
    pwPdfFreeNode(tree);
    pwSetError(err, fz_caught_message(ctx));
    result = -1;
  }
  return result;
}

int pwPdfLoadPage(fz_context* ctx, pdf_document* doc, int index, pdf_page** out, char* err) {
  volatile int result = -1;
  *out = NULL;
  fz_try(ctx) {
    *out = pdf_load_page(ctx, doc, index);
    result = 0;
  }
  fz_catch(ctx) {
    pwSetError(err, fz_caught_message(ctx));
    result = -1;
  }
  return result;
}

void pwPdfDropPage(fz_context* ctx, pdf_page* page) {
  if (page != NULL) fz_drop_page(ctx, &page->super);
}

/* The rotation as viewers apply it: the nearest multiple of 90 in 0..270. */
static int pwNormalisedRotation(int rotate) {
  rotate %= 360;
  if (rotate < 0) rotate += 360;
  rotate = 90 * ((rotate + 45) / 90);
  return rotate >= 360 ? 0 : rotate;
}

static void pwReadGeometry(fz_context* ctx, pdf_page* page, fz_rect* box, int* rotation) {
  /* A page without a media box array has an empty one: nothing to measure or draw. */
  pdf_obj* mediaBox = pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(MediaBox));
  fz_rect r = pdf_is_array(ctx, mediaBox) ? pdf_to_rect(ctx, mediaBox) : fz_make_rect(0, 0, 0, 0);
  box->x0 = fz_min(r.x0, r.x1);
  box->x1 = fz_max(r.x0, r.x1);
  box->y0 = fz_min(r.y0, r.y1);
  box->y1 = fz_max(r.y0, r.y1);
  *rotation = pwNormalisedRotation(
      pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate))));
}

int pwPdfPageGeometry(fz_context* ctx, pdf_page* page, PwPdfPageGeometry* out, char* err) {
  volatile int result = -1;
  fz_try(ctx) {
    fz_rect box;
    int rotation;
    pwReadGeometry(ctx, page, &box, &rotation);
    out->x0 = box.x0;
    out->y0 = box.y0;
    out->x1 = box.x1;
    out->y1 = box.y1;
    out->rotation = rotation;
    result = 0;
  }
  fz_catch(ctx) {
    pwSetError(err, fz_caught_message(ctx));
    result = -1;
  }
  return result;
}

int pwPdfPageText(fz_context* ctx, pdf_page* page, char** out, size_t* outSize, char* err) {
  fz_stext_page* volatile text = NULL;
  fz_device* volatile dev = NULL;
  fz_buffer* volatile buf = NULL;
  PwRenderBudget* volatile budget = NULL;
  fz_cookie cookie;
  volatile int result = -1;
  *out = NULL;
  *outSize = 0;
  memset(&cookie, 0, sizeof cookie);
  fz_try(ctx) {
    unsigned char* data;
    size_t size;
    /* The page's content (not its annotations) run into a text device, under the same time
     * budget as a render: reading the text interprets every operator of the page. */
    text = fz_new_stext_page(ctx, fz_bound_page(ctx, &page->super));
    dev = fz_new_stext_device(ctx, text, NULL);
    budget = pwRenderBudgetStart(&cookie.abort, PW_RENDER_BUDGET_MS);
    if (budget == NULL) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot time the text extraction");
    fz_run_page_contents(ctx, &page->super, dev, fz_identity, &cookie);
    fz_close_device(ctx, dev);
    if (__atomic_load_n(&cookie.abort, __ATOMIC_RELAXED))
      fz_throw(ctx, FZ_ERROR_GENERIC, "the page took too long to read");
    buf = fz_new_buffer_from_stext_page(ctx, text);
    size = fz_buffer_storage(ctx, buf, &data);
    *out = malloc(size > 0 ? size : 1);
    if (*out == NULL) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    memcpy(*out, data, size);
    *outSize = size;
    result = 0;
  }
  fz_always(ctx) {
    pwRenderBudgetStop(budget);
    fz_drop_device(ctx, dev);
    fz_drop_buffer(ctx, buf);
    fz_drop_stext_page(ctx, text);
  }
  fz_catch(ctx) {
    pwSetError(err, fz_caught_message(ctx));
    result = -1;
  }
  return result;
}

int pwPdfRenderPage(fz_context* ctx, pdf_page* page, int width, int height, int stride,
                    unsigned char* samples, char* err) {
  fz_pixmap* volatile pix = NULL;
  fz_device* volatile dev = NULL;
  PwRenderBudget* volatile budget = NULL;
  fz_cookie cookie;
  volatile int result = -1;
  memset(&cookie, 0, sizeof cookie);
  fz_try(ctx) {
    fz_rect box, shown, unused;
    fz_matrix toPixels, pageCtm, ctm;
    int rotation;
    pwReadGeometry(ctx, page, &box, &rotation);
    /* PDF space (y up) to the turned box with its top-left corner at the origin (y down), then
     * stretched onto the pixels. */
    toPixels = fz_pre_rotate(fz_scale(1, -1), (float)-rotation);
    shown = fz_transform_rect(box, toPixels);
    if (!(shown.x1 > shown.x0) || !(shown.y1 > shown.y0))
      fz_throw(ctx, FZ_ERROR_GENERIC, "empty box");
    toPixels = fz_concat(toPixels, fz_translate(-shown.x0, -shown.y0));
    toPixels = fz_concat(toPixels,
                         fz_scale(width / (shown.x1 - shown.x0), height / (shown.y1 - shown.y0)));
    /* Running the page applies its own transform (crop box and rotation) first: undo it. */
    pdf_page_transform(ctx, page, &unused, &pageCtm);
    ctm = fz_concat(fz_invert_matrix(pageCtm), toPixels);

    pix = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), width, height, NULL, 0, stride, samples);
    fz_clear_pixmap_with_value(ctx, pix, 255);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    /* The interpreter stops at the next operator once the budget has run out. */
    budget = pwRenderBudgetStart(&cookie.abort, PW_RENDER_BUDGET_MS);
    if (budget == NULL) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot time the render");
    fz_run_page(ctx, &page->super, dev, ctm, &cookie);
    fz_close_device(ctx, dev);
    if (__atomic_load_n(&cookie.abort, __ATOMIC_RELAXED))
      fz_throw(ctx, FZ_ERROR_GENERIC, "the page took too long to draw");
    result = 0;
  }
  fz_always(ctx) {
    pwRenderBudgetStop(budget);
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) {
    pwSetError(err, fz_caught_message(ctx));
    result = -1;
  }
  return result;
}
