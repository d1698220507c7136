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

/* Every budget running, watched by one thread that lives as long as the process (a text
 * extraction runs one budget per page, and a thread of its own each cost more than the reading of
 * a short page). The watchdog sleeps until the earliest deadline or until a budget starts or
 * stops. */
struct PwRenderBudget {
  struct timespec deadline;
  int* abortFlag;
  int expired;
  struct PwRenderBudget* next;
};

static struct {
  pthread_mutex_t lock;
  pthread_cond_t wake;
  int started;
  int forkHandled;
  struct PwRenderBudget* running;
} pwWatchdog = {PTHREAD_MUTEX_INITIALIZER, PTHREAD_COND_INITIALIZER, 0, 0, NULL};

static int pwBefore(const struct timespec* a, const struct timespec* b) {
  return a->tv_sec < b->tv_sec || (a->tv_sec == b->tv_sec && a->tv_nsec < b->tv_nsec);
}

static void* pwWatch(void* data) {
  (void)data;
  pthread_mutex_lock(&pwWatchdog.lock);
  for (;;) {
    struct timespec now;
    struct PwRenderBudget* b;
    const struct timespec* earliest = NULL;
    clock_gettime(CLOCK_MONOTONIC, &now);
    for (b = pwWatchdog.running; b != NULL; b = b->next) {
      if (b->expired) continue;
      if (!pwBefore(&now, &b->deadline)) {
        b->expired = 1;
        __atomic_store_n(b->abortFlag, 1, __ATOMIC_RELAXED);
      } else if (earliest == NULL || pwBefore(&b->deadline, earliest)) {
        earliest = &b->deadline;
      }
    }
    if (earliest == NULL) {
      pthread_cond_wait(&pwWatchdog.wake, &pwWatchdog.lock);
    } else {
      struct timespec until = *earliest;
      pthread_cond_timedwait(&pwWatchdog.wake, &pwWatchdog.lock, &until);
    }
  }
  return NULL;
}

/* A forked child has no watchdog thread: its first budget starts one of its own, on a lock and a
 * condition made afresh (the parent's may have been held or waited on at the fork). */
static void pwWatchdogAfterFork(void) {
  const pthread_mutex_t freshLock = PTHREAD_MUTEX_INITIALIZER;
  const pthread_cond_t freshWake = PTHREAD_COND_INITIALIZER;
  pwWatchdog.lock = freshLock;
  pwWatchdog.wake = freshWake;
  pwWatchdog.started = 0;
  pwWatchdog.running = NULL;
}

/* Starts the watchdog the first time (with pwWatchdog.lock held); 0 when no thread can be had. */
static int pwWatchdogRunning(void) {
  pthread_condattr_t attr;
  pthread_attr_t threadAttr;
  pthread_t thread;
  int made;
  if (pwWatchdog.started) return 1;
  /* No thread waits on it yet: it is made again to wait on the monotonic clock. */
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&pwWatchdog.wake, &attr);
  pthread_condattr_destroy(&attr);
  /* It waits and compares clocks: a small stack does. */
  pthread_attr_init(&threadAttr);
  pthread_attr_setstacksize(&threadAttr, 64 * 1024);
  pthread_attr_setdetachstate(&threadAttr, PTHREAD_CREATE_DETACHED);
  made = pthread_create(&thread, &threadAttr, pwWatch, NULL) == 0;
  pthread_attr_destroy(&threadAttr);
  if (!made) return 0;
  if (!pwWatchdog.forkHandled) pthread_atfork(NULL, NULL, pwWatchdogAfterFork);
  pwWatchdog.forkHandled = 1;
  pwWatchdog.started = 1;
  return 1;
}

PwRenderBudget* pwRenderBudgetStart(int* abortFlag, unsigned milliseconds) {
  PwRenderBudget* budget = calloc(1, sizeof *budget);
  if (budget == NULL) return NULL;
  budget->abortFlag = abortFlag;
  clock_gettime(CLOCK_MONOTONIC, &budget->deadline);
  budget->deadline.tv_sec += milliseconds / 1000;
  budget->deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000L;
  if (budget->deadline.tv_nsec >= 1000000000L) {
    budget->deadline.tv_sec += 1;
    budget->deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&pwWatchdog.lock);
  if (!pwWatchdogRunning()) {
    pthread_mutex_unlock(&pwWatchdog.lock);
    free(budget);
    return NULL;
  }
  budget->next = pwWatchdog.running;
  pwWatchdog.running = budget;
  pthread_cond_signal(&pwWatchdog.wake);
  pthread_mutex_unlock(&pwWatchdog.lock);
  return budget;
}

int pwRenderBudgetStop(PwRenderBudget* budget) {
  struct PwRenderBudget** at;
  int expired;
  if (budget == NULL) return 0;
  pthread_mutex_lock(&pwWatchdog.lock);
  for (at = &pwWatchdog.running; *at != NULL; at = &(*at)->next) {
    if (*at == budget) {
      *at = budget->next;
      break;
    }
  }
  expired = budget->expired;
  pthread_mutex_unlock(&pwWatchdog.lock);
  free(budget);
  return expired;
}
