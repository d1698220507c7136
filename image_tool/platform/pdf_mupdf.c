/*
 * Plain C layer over MuPDF that catches its exceptions, so that none crosses into the callers. The
 * functions that can fail run inside fz_try and return 0 for success or -1 for failure. Text and
 * looked-up objects are copied into malloc memory that the caller must free, while rendering
 * writes into the caller's own pixels. Geometry and rendering share one reading of the media box
 * and rotation, so the size reported and the area drawn agree.
 */
#include "platform/pdf_mupdf.h"

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* How deep pwPdfLookup follows arrays and dictionaries, and how many objects it writes out in
 * all: a hostile file can share one child many times over and turn a small object graph into an
 * enormous tree. */
#define PW_LOOKUP_MAX_DEPTH 32
/* Counts every visit, so an object reached twice costs two. Names used as dictionary keys are not
   counted. */
#define PW_LOOKUP_MAX_OBJECTS 1000000

int pwPdfOpen(fz_context* ctx, const char* path, pdf_document** out) {
  /* fz_try is built on setjmp: a local changed inside it and read after a throw has an undefined
     value unless it is volatile. The same holds for the other volatile locals below. */
  pdf_document* volatile doc = NULL;
  volatile int result = -1;
  *out = NULL;
  fz_try(ctx) {
    doc = pdf_open_document(ctx, path);
    /* A file encrypted with the empty password opens; one that needs any other is refused. out is
       set only after this, so it never points to the document that the catch block drops. */
    if (pdf_needs_password(ctx, doc) && !pdf_authenticate_password(ctx, doc, "")) {
      fz_throw(ctx, FZ_ERROR_GENERIC, "password required");
    }
    *out = doc;
    result = 0;
  }
  fz_catch(ctx) {
    pdf_drop_document(ctx, doc);
    result = -1;
  }
  return result;
}

void pwPdfDropDocument(fz_context* ctx, pdf_document* doc) {
  pdf_drop_document(ctx, doc);
}

/* When counting throws, out is left untouched and only the return value tells. */
int pwPdfCountPages(fz_context* ctx, pdf_document* doc, int* out) {
  volatile int result = -1;
  fz_try(ctx) {
    *out = pdf_count_pages(ctx, doc);
    result = 0;
  }
  fz_catch(ctx) {
    result = -1;
  }
  return result;
}

/* Writes a tag, the length, a colon and the raw bytes, as in "n5:Title". With the length in front,
   the bytes may contain separators or zeros and need no escaping. */
static void pwAppendCounted(fz_context* ctx, fz_buffer* buf, char tag, const char* bytes,
                            size_t length) {
  char head[32];
  snprintf(head, sizeof head, "%c%zu:", tag, length);
  fz_append_string(ctx, buf, head);
  fz_append_data(ctx, buf, bytes, length);
}

/* Appends one value to buf, or throws. Since each call writes exactly one value, the counts
   written ahead of array items and dictionary entries are right. up links the enclosing objects
   for the cycle check, and budget is shared by the whole walk. */
static void pwEmitObject(fz_context* ctx, fz_buffer* buf, pdf_obj* obj, int depth,
                         pdf_cycle_list* up, size_t* budget) {
  pdf_cycle_list here;
  char number[64];
  int i, n;
  /* Running out of budget fails the whole lookup instead of handing out a tree with parts silently
     cut off. */
  if (*budget == 0) fz_throw(ctx, FZ_ERROR_GENERIC, "object tree too large");
  --*budget;
  /* A reference back to an object that encloses this one ends the walk here. */
  if (pdf_cycle(ctx, &here, up, obj)) {
    fz_append_byte(ctx, buf, 'z');
    return;
  }
  /* Follows the reference only after the cycle check, which has to see the reference itself. */
  obj = pdf_resolve_indirect_chain(ctx, obj);
  if (obj == NULL || pdf_is_null(ctx, obj)) {
    fz_append_byte(ctx, buf, 'z');
  } else if (pdf_is_bool(ctx, obj)) {
    fz_append_byte(ctx, buf, pdf_to_bool(ctx, obj) ? 't' : 'f');
  } else if (pdf_is_int(ctx, obj)) {
    snprintf(number, sizeof number, "i%lld;", (long long)pdf_to_int64(ctx, obj));
    fz_append_string(ctx, buf, number);
  } else if (pdf_is_real(ctx, obj)) {
    /* Nine significant digits are enough to restore a float exactly. */
    snprintf(number, sizeof number, "r%.9g;", (double)pdf_to_real(ctx, obj));
    fz_append_string(ctx, buf, number);
  } else if (pdf_is_name(ctx, obj)) {
    const char* name = pdf_to_name(ctx, obj);
    pwAppendCounted(ctx, buf, 'n', name, strlen(name));
  } else if (pdf_is_string(ctx, obj)) {
    pwAppendCounted(ctx, buf, 's', pdf_to_str_buf(ctx, obj), pdf_to_str_len(ctx, obj));
  } else if (depth >= PW_LOOKUP_MAX_DEPTH) {
    /* Only containers reach this test. At depth 32 a number or string is still written, while an
       array or dictionary becomes null. */
    fz_append_byte(ctx, buf, 'z');
  } else if (pdf_is_array(ctx, obj)) {
    n = pdf_array_len(ctx, obj);
    snprintf(number, sizeof number, "a%d;", n);
    fz_append_string(ctx, buf, number);
    for (i = 0; i < n; ++i)
      pwEmitObject(ctx, buf, pdf_array_get(ctx, obj, i), depth + 1, &here, budget);
  } else if (pdf_is_dict(ctx, obj)) {
    n = pdf_dict_len(ctx, obj);
    snprintf(number, sizeof number, "d%d;", n);
    fz_append_string(ctx, buf, number);
    for (i = 0; i < n; ++i) {
      const char* key = pdf_to_name(ctx, pdf_dict_get_key(ctx, obj, i));
      pwAppendCounted(ctx, buf, 'n', key, strlen(key));
      pwEmitObject(ctx, buf, pdf_dict_get_val(ctx, obj, i), depth + 1, &here, budget);
    }
  } else {
    fz_append_byte(ctx, buf, 'z');
  }
}

/* Walks the path from the trailer, then writes out the object found. An empty path means the
   trailer itself, and a missing key succeeds with a null token. On failure out stays null, so
   there is nothing to free. */
int pwPdfLookup(fz_context* ctx, pdf_document* doc, const char* path, char** out, size_t* outSize) {
  fz_buffer* volatile buf = NULL;
  volatile int result = -1;
  *out = NULL;
  *outSize = 0;
  fz_try(ctx) {
    pdf_obj* obj = pdf_trailer(ctx, doc);
    const char* start = path;
    size_t budget = PW_LOOKUP_MAX_OBJECTS;
    unsigned char* data;
    size_t size;
    /* For "Info/Title" the first round takes the 4 characters of "Info" and moves start past the
       slash; the second finds no slash, takes "Title" and stops at the end. A missing key makes
       obj null and ends the loop early. */
    while (*start != '\0' && obj != NULL) {
      char key[128];
      const char* end = strchr(start, '/');
      size_t length = end ? (size_t)(end - start) : strlen(start);
      /* Leaves room for the terminating null: the longest key accepted has 127 bytes. */
      if (length >= sizeof key) fz_throw(ctx, FZ_ERROR_GENERIC, "key too long");
      memcpy(key, start, length);
      key[length] = '\0';
      obj = pdf_dict_gets(ctx, obj, key);
      start = end ? end + 1 : start + length;
    }
    buf = fz_new_buffer(ctx, 256);
    pwEmitObject(ctx, buf, obj, 0, NULL, &budget);
    size = fz_buffer_storage(ctx, buf, &data);
    *out = malloc(size > 0 ? size : 1);
    /* At least one byte is requested above, so null can only mean that memory ran out. */
    if (*out == NULL) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    memcpy(*out, data, size);
    *outSize = size;
    result = 0;
  }
  /* Runs after success and failure alike. MuPDF's drop functions accept null, so it does not
     matter how far the block above got. */
  fz_always(ctx) {
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) {
    result = -1;
  }
  return result;
}

int pwPdfLoadPage(fz_context* ctx, pdf_document* doc, int index, pdf_page** out) {
  volatile int result = -1;
  *out = NULL;
  fz_try(ctx) {
    *out = pdf_load_page(ctx, doc, index);
    result = 0;
  }
  fz_catch(ctx) {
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
  /* Rounds to the nearest quarter turn: 44 gives 0, 45 gives 90, and -90 has become 270 by now and
     stays so. 350 rounds up to 360, which the next line turns into 0. */
  rotate = 90 * ((rotate + 45) / 90);
  return rotate >= 360 ? 0 : rotate;
}

static void pwReadGeometry(fz_context* ctx, pdf_page* page, fz_rect* box, int* rotation) {
  /* A page without a media box array has an empty one: nothing to measure or draw. */
  pdf_obj* mediaBox = pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(MediaBox));
  fz_rect r = pdf_is_array(ctx, mediaBox) ? pdf_to_rect(ctx, mediaBox) : fz_make_rect(0, 0, 0, 0);
  /* The corners may be stored in either order, as in [612 792 0 0]; sorting them keeps width and
     height from being negative. */
  box->x0 = fz_min(r.x0, r.x1);
  box->x1 = fz_max(r.x0, r.x1);
  box->y0 = fz_min(r.y0, r.y1);
  box->y1 = fz_max(r.y0, r.y1);
  *rotation = pwNormalisedRotation(
      pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, page->obj, PDF_NAME(Rotate))));
}

int pwPdfPageGeometry(fz_context* ctx, pdf_page* page, PwPdfPageGeometry* out) {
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
    result = -1;
  }
  return result;
}

int pwPdfPageText(fz_context* ctx, pdf_page* page, char** out, size_t* outSize) {
  fz_stext_page* volatile text = NULL;
  fz_buffer* volatile buf = NULL;
  volatile int result = -1;
  *out = NULL;
  *outSize = 0;
  fz_try(ctx) {
    unsigned char* data;
    size_t size;
    /* Text extraction goes through two objects, the structured page and the buffer made from it,
       and both are dropped below once the bytes are copied. */
    text = fz_new_stext_page_from_page(ctx, &page->super, NULL);
    buf = fz_new_buffer_from_stext_page(ctx, text);
    size = fz_buffer_storage(ctx, buf, &data);
    *out = malloc(size > 0 ? size : 1);
    if (*out == NULL) fz_throw(ctx, FZ_ERROR_MEMORY, "out of memory");
    memcpy(*out, data, size);
    *outSize = size;
    result = 0;
  }
  fz_always(ctx) {
    fz_drop_buffer(ctx, buf);
    fz_drop_stext_page(ctx, text);
  }
  fz_catch(ctx) {
    result = -1;
  }
  return result;
}

/* samples must hold height rows of stride bytes, three bytes a pixel. After a failure they may be
   partly drawn. */
int pwPdfRenderPage(fz_context* ctx, pdf_page* page, int width, int height, int stride,
                    unsigned char* samples) {
  fz_pixmap* volatile pix = NULL;
  fz_device* volatile dev = NULL;
  volatile int result = -1;
  fz_try(ctx) {
    fz_rect box, shown, unused;
    fz_matrix toPixels, pageCtm, ctm;
    int rotation;
    pwReadGeometry(ctx, page, &box, &rotation);
    /* PDF space (y up) to the turned box with its top-left corner at the origin (y down), then
     * stretched onto the pixels. */
    toPixels = fz_pre_rotate(fz_scale(1, -1), (float)-rotation);
    /* Rotation is applied before the flip. A 612 x 792 box turned by 90 becomes 792 wide and 612
       high, with its corner at the origin; unturned, y runs from -792 to 0 and the translation
       below moves it down. */
    shown = fz_transform_rect(box, toPixels);
    /* Written as a negated comparison so that NaN is refused too. This also keeps the divisions
       below away from zero. */
    if (!(shown.x1 > shown.x0) || !(shown.y1 > shown.y0))
      fz_throw(ctx, FZ_ERROR_GENERIC, "empty box");
    toPixels = fz_concat(toPixels, fz_translate(-shown.x0, -shown.y0));
    /* Each axis is scaled on its own, so the box fills the pixels exactly even when the
       proportions differ. */
    toPixels = fz_concat(toPixels,
                         fz_scale(width / (shown.x1 - shown.x0), height / (shown.y1 - shown.y0)));
    /* Running the page applies its own transform (crop box and rotation) first: undo it. */
    pdf_page_transform(ctx, page, &unused, &pageCtm);
    /* fz_concat applies its left matrix first. The page's own transform followed by this one
       therefore leaves just toPixels. */
    ctm = fz_concat(fz_invert_matrix(pageCtm), toPixels);

    /* The pixmap only wraps samples, so dropping it later leaves the caller's memory in place. */
    pix = fz_new_pixmap_with_data(ctx, fz_device_rgb(ctx), width, height, NULL, 0, stride, samples);
    /* The page paints no background of its own, so the pixels have to be made white first. */
    fz_clear_pixmap_with_value(ctx, pix, 255);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    fz_run_page(ctx, &page->super, dev, ctm, NULL);
    /* Closing flushes pending drawing and can throw, so it comes before success is recorded. */
    fz_close_device(ctx, dev);
    result = 0;
  }
  fz_always(ctx) {
    /* The device draws into the pixmap, so it is dropped first. */
    fz_drop_device(ctx, dev);
    fz_drop_pixmap(ctx, pix);
  }
  fz_catch(ctx) {
    result = -1;
  }
  return result;
}
