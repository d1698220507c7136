/* The MuPDF context and the guards every use of the engine runs under. MuPDF's errors unwind with
 * longjmp: every call that can fail runs inside an fz_try of a C function of this layer, so no
 * jump ever crosses a C++ frame; C++ callers see a status and a reason. */
#ifndef PW_MUPDF_CONTEXT_H
#define PW_MUPDF_CONTEXT_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct fz_context fz_context;

/* Room for the reason a function of this layer gives when it fails. */
#define PW_ERROR_SIZE 256

/* A context whose warnings and errors go nowhere (the tool never writes to stderr), with the
 * document handlers registered; NULL when it cannot be made. */
fz_context* pwMupdfNewContext(void);
void pwMupdfDropContext(fz_context* ctx);

/* Copies text into err (PW_ERROR_SIZE bytes), cut to fit. err may be NULL. */
void pwSetError(char* err, const char* text);

/* How long one render may run: a page that takes longer is given up. */
#define PW_RENDER_BUDGET_MS 10000

/* A time budget for one render. MuPDF checks the abort flag of the cookie it is handed while it
 * interprets a page and while it plays a display list; a watchdog thread, one for every budget of
 * the process, started with the first, sets the flag when the budget has run out. Start returns
 * NULL when no watchdog can be started: the render must then not run. Stop frees the budget and
 * returns nonzero when it ran out. */
typedef struct PwRenderBudget PwRenderBudget;
PwRenderBudget* pwRenderBudgetStart(int* abortFlag, unsigned milliseconds);
int pwRenderBudgetStop(PwRenderBudget* budget);

#ifdef __cplusplus
}
#endif

#endif
