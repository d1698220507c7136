/*
 * Turns bytes in memory into RGBA pixels through MuPDF, on one of two paths chosen from the first
 * eight bytes: a known image format is decoded directly, otherwise the bytes are opened as the
 * caller's document type and page one is drawn. Both paths check the size before decoding or
 * drawing, then meet at a conversion to RGB and a copy into malloc'd memory. Failures travel as
 * MuPDF exceptions up to the loader, which releases what it holds and returns a status and a
 * reason.
 */
#include "platform/document/mupdf_image.h"

#include <mupdf/fitz.h>
#include <stdlib.h>
#include <string.h>

#include "platform/document/mupdf_context.h"

/* The sides are tested first because a negative one would turn huge when cast. The product is
   taken in 64 bits: 50000 by 50000 is 2500000000, past a 32-bit int. */
static int pwSizeAllowed(int w, int h, uint64_t maxPixels) {
  return w > 0 && h > 0 && (uint64_t)w * (uint64_t)h <= maxPixels;
}

/* Copies an RGB(A) pixmap into malloc'd RGBA rows. */
static int pwTakePixmap(fz_context* ctx, fz_pixmap* pix, PwPixels* out) {
  int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
  int n = fz_pixmap_components(ctx, pix);
  int alpha = fz_pixmap_alpha(ctx, pix);
  ptrdiff_t stride = fz_pixmap_stride(ctx, pix);
  unsigned char* src = fz_pixmap_samples(ctx, pix);
  unsigned char* dst;
  int x, y;
  /* The component count includes alpha and spot colours, so this admits plain RGB and RGBA and
     turns away other layouts. */
  if (n != 3 + alpha || (n != 3 && n != 4)) return -1;
  dst = malloc((size_t)w * (size_t)h * 4);
  if (dst == NULL) return -1;
  for (y = 0; y < h; ++y) {
    const unsigned char* s = src + y * stride;
    unsigned char* d = dst + (size_t)y * w * 4;
    for (x = 0; x < w; ++x, s += n, d += 4) {
      unsigned a = alpha ? s[3] : 255;
      if (alpha && a != 0 && a != 255) {
        /* MuPDF pixmaps are premultiplied. */
        unsigned c;
        for (c = 0; c < 3; ++c) {
          /* Divides the alpha back out, with a / 2 for rounding: a sample of 64 at alpha 128 gives
             (16320 + 64) / 128 = 128. A sample above its alpha would pass 255, hence the clamp. */
          unsigned v = (s[c] * 255u + a / 2) / a;
          d[c] = (unsigned char)(v > 255 ? 255 : v);
        }
      } else if (a == 0) {
        d[0] = d[1] = d[2] = 0;
      } else {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
      d[3] = (unsigned char)a;
    }
  }
  out->width = w;
  out->height = h;
  out->channels = 4;
  out->samples = dst;
  return 0;
}

/* The first page drawn at 72 dpi on transparent pixels. The page is first recorded into a
 * display list and then played onto the pixels, both under one time budget: the PDF interpreter
 * and the display list player stop when the cookie says so, which covers the document types whose
 * interpreters never look at the cookie (SVG, XPS) during the drawing, where their time goes. */
static fz_pixmap* pwDrawFirstPage(fz_context* ctx, fz_page* page, fz_irect box, fz_cookie* cookie) {
  fz_display_list* list = NULL;
  fz_device* dev = NULL;
  fz_pixmap* pix = NULL;
  /* These pointers change inside the try; without fz_var the cleanup after a longjmp could see
     stale values. */
  fz_var(list);
  fz_var(dev);
  fz_var(pix);
  fz_try(ctx) {
    list = fz_new_display_list(ctx, fz_bound_page(ctx, page));
    dev = fz_new_list_device(ctx, list);
    fz_run_page(ctx, page, dev, fz_identity, cookie);
    fz_close_device(ctx, dev);
    fz_drop_device(ctx, dev);
    /* Cleared so that the cleanup does not drop the list device again if a later step throws. */
    dev = NULL;
    /* An aborted run can return normally with a partial list, so the flag is checked here. The
       load is atomic because the watchdog thread sets it. */
    if (__atomic_load_n(&cookie->abort, __ATOMIC_RELAXED))
      fz_throw(ctx, FZ_ERROR_GENERIC, "the page took too long to draw");

    pix = fz_new_pixmap_with_bbox(ctx, fz_device_rgb(ctx), box, NULL, 1);
    fz_clear_pixmap(ctx, pix);
    dev = fz_new_draw_device(ctx, fz_identity, pix);
    fz_run_display_list(ctx, list, dev, fz_identity, fz_infinite_rect, cookie);
    fz_close_device(ctx, dev);
    if (__atomic_load_n(&cookie->abort, __ATOMIC_RELAXED))
      fz_throw(ctx, FZ_ERROR_GENERIC, "the page took too long to draw");
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_display_list(ctx, list);
  }
  fz_catch(ctx) {
    /* Dropped on failure alone: on success the pixmap passes to the caller. */
    fz_drop_pixmap(ctx, pix);
    fz_rethrow(ctx);
  }
  return pix;
}

int pwMupdfLoadFirstPage(fz_context* ctx, const unsigned char* data, size_t size,
                         const char* docType, uint64_t maxPixels, PwPixels* out, char* err) {
  fz_buffer* buf = NULL;
  fz_image* image = NULL;
  fz_pixmap* pix = NULL;
  fz_pixmap* rgb = NULL;
  fz_stream* stm = NULL;
  fz_document* doc = NULL;
  fz_page* page = NULL;
  PwRenderBudget* volatile budget = NULL;
  fz_cookie cookie;
  volatile int result = -1;
  unsigned char head[8] = {0};

  memset(&cookie, 0, sizeof cookie);
  /* Input shorter than eight bytes is padded with zeros, so the format check never reads past its
     end. */
  memcpy(head, data, size < 8 ? size : 8);
  out->samples = NULL;
  pwSetError(err, "");
  fz_var(buf);
  fz_var(image);
  fz_var(pix);
  fz_var(rgb);
  fz_var(stm);
  fz_var(doc);
  fz_var(page);
  fz_try(ctx) {
    if (fz_recognize_image_format(ctx, head) != FZ_IMAGE_UNKNOWN) {
      /* The buffer borrows the caller's bytes without copying them; it is dropped before this
         function returns. */
      buf = fz_new_buffer_from_shared_data(ctx, data, size);
      image = fz_new_image_from_buffer(ctx, buf);
      if (!pwSizeAllowed(image->w, image->h, maxPixels))
        fz_throw(ctx, FZ_ERROR_GENERIC, "too large");
      pix = fz_get_pixmap_from_image(ctx, image, NULL, NULL, NULL, NULL);
    } else {
      fz_irect box;
      if (docType == NULL) fz_throw(ctx, FZ_ERROR_GENERIC, "not an image or document");
      stm = fz_open_memory(ctx, data, size);
      doc = fz_open_document_with_stream(ctx, docType, stm);
      if (fz_needs_password(ctx, doc) && !fz_authenticate_password(ctx, doc, ""))
        fz_throw(ctx, FZ_ERROR_GENERIC, "encrypted");
      page = fz_load_page(ctx, doc, 0);
      /* Rounds outwards to whole pixels: a page of 595.28 by 841.89 points at the origin becomes
         596 by 842. */
      box = fz_round_rect(fz_bound_page(ctx, page));
      if (!pwSizeAllowed(box.x1 - box.x0, box.y1 - box.y0, maxPixels))
        fz_throw(ctx, FZ_ERROR_GENERIC, "too large");
      budget = pwRenderBudgetStart(&cookie.abort, PW_RENDER_BUDGET_MS);
      if (budget == NULL) fz_throw(ctx, FZ_ERROR_GENERIC, "cannot time the render");
      pix = pwDrawFirstPage(ctx, page, box, &cookie);
    }
    /* Grey, CMYK and other colour spaces are converted, keeping alpha, because pwTakePixmap
       accepts RGB samples alone. */
    if (fz_pixmap_colorspace(ctx, pix) != fz_device_rgb(ctx)) {
      rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), NULL, NULL, fz_default_color_params, 1);
      result = pwTakePixmap(ctx, rgb, out);
    } else {
      result = pwTakePixmap(ctx, pix, out);
    }
    if (result != 0) fz_throw(ctx, FZ_ERROR_GENERIC, "unexpected pixel layout");
  }
  fz_always(ctx) {
    /* The watchdog is joined before the return because it writes to the cookie on this stack
       frame. A null budget, as on the image path, is accepted. */
    pwRenderBudgetStop(budget);
    fz_drop_pixmap(ctx, rgb);
    fz_drop_pixmap(ctx, pix);
    fz_drop_image(ctx, image);
    fz_drop_buffer(ctx, buf);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) {
    pwSetError(err, fz_caught_message(ctx));
    result = -1;
  }
  return result;
}
