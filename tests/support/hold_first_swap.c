/* Preloaded into a viewer (LD_PRELOAD) to make its first frame late, as a loaded machine
 * can: the first glXSwapBuffers waits HOLD_FIRST_SWAP_SECONDS seconds (a decimal number),
 * then swaps; every later one swaps at once. Until then the window shows nothing drawn, so
 * a window test that passes with it waits for what the viewer drew, not for a time.
 * Without the variable (or with 0) nothing is held back. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <GL/glx.h>

typedef void (*SwapFunction)(Display*, GLXDrawable);

static int swapped = 0;

static void Hold(void)
{
    const char* text = getenv("HOLD_FIRST_SWAP_SECONDS");
    const double seconds = text ? atof(text) : 0;
    if (!(seconds > 0)) return;
    struct timespec left = {(time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) continue;
}

void glXSwapBuffers(Display* display, GLXDrawable drawable)
{
    static SwapFunction next = NULL;
    if (!next) next = (SwapFunction)dlsym(RTLD_NEXT, "glXSwapBuffers");
    if (!next)
    {
        fprintf(stderr, "[ERROR] hold_first_swap: no glXSwapBuffers to hold back\n");
        exit(1);
    }
    if (!swapped)
    {
        swapped = 1;
        Hold();
    }
    next(display, drawable);
}
