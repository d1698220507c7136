/*
 * Wraps the MuPDF calls that can raise errors and turns those errors into NULL or a status code. A
 * caller makes a context first, runs its work through pwMupdfRun or pwMupdfLoadFirstPage, and
 * drops the context last. Loading takes either the image path or the document path, converts the
 * result to RGB when needed, and copies it into malloc'd RGBA rows. Those rows belong to the
 * caller and do not depend on the context, so they may be used after it is dropped.
 */
#include "platform/mupdf_guard.h"

#include <mupdf/fitz.h>
#include <stdlib.h>
#include <string.h>

static void pwIgnoreMessage(void* user, const char* message) {
  (void)user;
  (void)message;
}

fz_context* pwMupdfNewContext(void) {
  fz_context* ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  if (ctx == NULL) return NULL;
  /* Replacing the callbacks only silences printing; the text of a caught error can still be read
     with fz_caught_message. */
  fz_set_warning_callback(ctx, pwIgnoreMessage, NULL);
  fz_set_error_callback(ctx, pwIgnoreMessage, NULL);
  /* Registering handlers can raise an error, so it needs its own fz_try, and the half-prepared
     context is dropped on failure. */
  fz_try(ctx) { fz_register_document_handlers(ctx); }
  fz_catch(ctx) {
    fz_drop_context(ctx);
    return NULL;
  }
  return ctx;
}

void pwMupdfDropContext(fz_context* ctx) { fz_drop_context(ctx); }

int pwMupdfRun(fz_context* ctx, void (*body)(fz_context*, void*), void* data, char* message,
               size_t messageSize) {
  /* volatile keeps the value reliable after the longjmp that enters fz_catch. */
  volatile int failed = 0;
  fz_try(ctx) { body(ctx, data); }
  fz_catch(ctx) {
    failed = 1;
    if (message != NULL && messageSize > 0) {
      /* strncpy adds no terminator when the text fills the space, hence the next line. With
         messageSize 8, "too large" becomes "too lar". On success message is left untouched. */
      strncpy(message, fz_caught_message(ctx), messageSize - 1);
      message[messageSize - 1] = '\0';
    }
  }
  return failed ? -1 : 0;
}

static int pwSizeAllowed(int w, int h, uint64_t maxPixels) {
  /* The product is taken in 64 bits: 70000 by 70000 is 4.9 billion, which would overflow an int. */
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
  /* The component count includes alpha, so only RGB with or without alpha passes; other layouts
     are refused before anything is allocated. */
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
          /* Divides the alpha back out, with a / 2 added for rounding: a stored 64 at alpha 128
             gives (16320 + 64) / 128 = 128. A colour above its alpha would exceed 255, so the
             result is capped. */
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

int pwMupdfLoadFirstPage(fz_context* ctx, const unsigned char* data, size_t size,
                         const char* docType, uint64_t maxPixels, PwPixels* out) {
  fz_buffer* buf = NULL;
  fz_image* image = NULL;
  fz_pixmap* pix = NULL;
  fz_pixmap* rgb = NULL;
  fz_stream* stm = NULL;
  fz_document* doc = NULL;
  fz_page* page = NULL;
  volatile int result = -1;
  unsigned char head[8] = {0};

  /* Inputs shorter than 8 bytes are padded with zeros, so format recognition never reads past
     data. */
  memcpy(head, data, size < 8 ? size : 8);
  out->samples = NULL;
  /* fz_var keeps these pointers correct across a longjmp, so that fz_always drops what was really
     created. */
  fz_var(buf);
  fz_var(image);
  fz_var(pix);
  fz_var(rgb);
  fz_var(stm);
  fz_var(doc);
  fz_var(page);
  fz_try(ctx) {
    /* The bytes decide first: docType is consulted only when they are no known image. */
    if (fz_recognize_image_format(ctx, head) != FZ_IMAGE_UNKNOWN) {
      buf = fz_new_buffer_from_shared_data(ctx, data, size);
      image = fz_new_image_from_buffer(ctx, buf);
      if (!pwSizeAllowed(image->w, image->h, maxPixels)) fz_throw(ctx, FZ_ERROR_GENERIC, "too large");
      pix = fz_get_pixmap_from_image(ctx, image, NULL, NULL, NULL, NULL);
    } else {
      fz_rect bounds;
      fz_irect box;
      if (docType == NULL) fz_throw(ctx, FZ_ERROR_GENERIC, "not an image");
      stm = fz_open_memory(ctx, data, size);
      doc = fz_open_document_with_stream(ctx, docType, stm);
      /* A document that opens with an empty password is accepted; one that needs a real password
         is refused. */
      if (fz_needs_password(ctx, doc) && !fz_authenticate_password(ctx, doc, ""))
        fz_throw(ctx, FZ_ERROR_GENERIC, "encrypted");
      page = fz_load_page(ctx, doc, 0);
      bounds = fz_bound_page(ctx, page);
      box = fz_round_rect(bounds);
      if (!pwSizeAllowed(box.x1 - box.x0, box.y1 - box.y0, maxPixels))
        fz_throw(ctx, FZ_ERROR_GENERIC, "too large");
      /* The identity matrix maps one point to one pixel, which gives 72 dpi, and the final 1 asks
         for an alpha channel. */
      pix = fz_new_pixmap_from_page(ctx, page, fz_identity, fz_device_rgb(ctx), 1);
    }
    if (fz_pixmap_colorspace(ctx, pix) != fz_device_rgb(ctx)) {
      rgb = fz_convert_pixmap(ctx, pix, fz_device_rgb(ctx), NULL, NULL, fz_default_color_params,
                              1);
      result = pwTakePixmap(ctx, rgb, out);
    } else {
      result = pwTakePixmap(ctx, pix, out);
    }
  }
  /* Runs after success and failure alike; the drop functions accept NULL, so steps that were not
     reached need no test. */
  fz_always(ctx) {
    fz_drop_pixmap(ctx, rgb);
    fz_drop_pixmap(ctx, pix);
    fz_drop_image(ctx, image);
    fz_drop_buffer(ctx, buf);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
    fz_drop_stream(ctx, stm);
  }
  fz_catch(ctx) { result = -1; }
  return result;
}
