#define _GNU_SOURCE /* RTLD_NEXT */
#include "platform/document/mupdf_context.h"

#include <dlfcn.h>
#include <errno.h>
#include <mupdf/fitz.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <jpeglib.h>

static void pwIgnoreMessage(void* user, const char* message) {
  (void)user;
  (void)message;
}

fz_context* pwMupdfNewContext(void) {
  fz_context* ctx = fz_new_context(NULL, NULL, FZ_STORE_DEFAULT);
  if (ctx == NULL) return NULL;
  fz_set_warning_callback(ctx, pwIgnoreMessage, NULL);
  fz_set_error_callback(ctx, pwIgnoreMessage, NULL);
  fz_try(ctx) {
    fz_register_document_handlers(ctx);
  }
  fz_catch(ctx) {
    fz_drop_context(ctx);
    return NULL;
  }
  return ctx;
}

void pwMupdfDropContext(fz_context* ctx) {
  fz_drop_context(ctx);
}

void pwSetError(char* err, const char* text) {
  if (err == NULL) return;
  snprintf(err, PW_ERROR_SIZE, "%s", text != NULL ? text : "");
}

/* MuPDF decodes JPEG data through libjpeg and keeps libjpeg's default message printer, which
 * writes warnings such as "Corrupt JPEG data: premature end of data segment" straight to stderr;
 * MuPDF has no hook for it. This definition stands in for libjpeg's own for the MuPDF objects
 * linked with this file (protected: calls from this binary or module bind here): it sets up the
 * standard handlers through libjpeg's definition and then drops every message. */
__attribute__((visibility("protected"))) struct jpeg_error_mgr* jpeg_std_error(
    struct jpeg_error_mgr* err);

static void pwDropJpegMessage(j_common_ptr cinfo) {
  (void)cinfo;
}

struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* err) {
  typedef struct jpeg_error_mgr* (*StdError)(struct jpeg_error_mgr*);
  static StdError real = NULL;
  if (real == NULL) {
    void* symbol = dlsym(RTLD_NEXT, "jpeg_std_error");
    memcpy(&real, &symbol, sizeof real);
  }
  if (real == NULL) {
    /* Without libjpeg's handlers nothing can decode: fail as a corrupt stream would. */
    memset(err, 0, sizeof *err);
    return err;
  }
  real(err);
  err->output_message = pwDropJpegMessage;
  return err;
}

struct PwRenderBudget {
  pthread_t thread;
  pthread_mutex_t lock;
  pthread_cond_t wake;
  struct timespec deadline;
  int stopped;
  int expired;
  int* abortFlag;
};

static void* pwWatch(void* data) {
  PwRenderBudget* budget = data;
  pthread_mutex_lock(&budget->lock);
  while (!budget->stopped) {
    if (pthread_cond_timedwait(&budget->wake, &budget->lock, &budget->deadline) == ETIMEDOUT) {
      budget->expired = 1;
      __atomic_store_n(budget->abortFlag, 1, __ATOMIC_RELAXED);
      break;
    }
  }
  pthread_mutex_unlock(&budget->lock);
  return NULL;
}

PwRenderBudget* pwRenderBudgetStart(int* abortFlag, unsigned milliseconds) {
  PwRenderBudget* budget = calloc(1, sizeof *budget);
  pthread_condattr_t attr;
  if (budget == NULL) return NULL;
  budget->abortFlag = abortFlag;
  clock_gettime(CLOCK_MONOTONIC, &budget->deadline);
  budget->deadline.tv_sec += milliseconds / 1000;
  budget->deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
  if (budget->deadline.tv_nsec >= 1000000000L) {
    budget->deadline.tv_sec += 1;
    budget->deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_init(&budget->lock, NULL);
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&budget->wake, &attr);
  pthread_condattr_destroy(&attr);
  if (pthread_create(&budget->thread, NULL, pwWatch, budget) != 0) {
    pthread_cond_destroy(&budget->wake);
    pthread_mutex_destroy(&budget->lock);
    free(budget);
    return NULL;
  }
  return budget;
}

int pwRenderBudgetStop(PwRenderBudget* budget) {
  int expired;
  if (budget == NULL) return 0;
  pthread_mutex_lock(&budget->lock);
  budget->stopped = 1;
  pthread_cond_signal(&budget->wake);
  pthread_mutex_unlock(&budget->lock);
  pthread_join(budget->thread, NULL);
  expired = budget->expired;
  pthread_cond_destroy(&budget->wake);
  pthread_mutex_destroy(&budget->lock);
  free(budget);
  return expired;
}
