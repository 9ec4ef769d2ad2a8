// A gate on one file, preloaded into a program under test (LD_PRELOAD), so
// that a test can hold a command in the middle of its work, at a point of
// its own choosing, without a time in between:
//
//   KELVRA_TEST_OPEN_GATE=/path/to/file
//
// Once "<file>.armed" exists, the next open of exactly that path (as the
// program spells it) takes the arming away, creates "<file>.held" and waits
// until "<file>.go" exists; then the open goes on. Every other open, and
// every open while the gate is not armed, goes straight through. A gate left
// shut lets go after five minutes, so that a failing test cannot leave a
// program behind for ever.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

typedef int (*open_fn)(const char*, int, ...);
typedef int (*openat_fn)(int, const char*, int, ...);

static void hold_if_gated(const char* path) {
    const char* gate = getenv("KELVRA_TEST_OPEN_GATE");
    if (!gate || !*gate || !path || strcmp(path, gate) != 0) return;
    char armed[4096], held[4096], go[4096];
    if (snprintf(armed, sizeof armed, "%s.armed", gate) >= (int)sizeof armed) return;
    snprintf(held, sizeof held, "%s.held", gate);
    snprintf(go, sizeof go, "%s.go", gate);
    // One hold per arming, whichever thread comes first.
    if (unlink(armed) != 0) return;
    static open_fn real_open;
    if (!real_open) real_open = (open_fn)dlsym(RTLD_NEXT, "open");
    const int fd = real_open(held, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    const struct timespec step = {0, 5 * 1000 * 1000};
    for (int i = 0; i < 5 * 60 * 200; ++i) {
        if (access(go, F_OK) == 0) return;
        nanosleep(&step, NULL);
    }
}

static mode_t mode_of(int flags, va_list ap) {
    return (flags & O_CREAT) || (flags & __O_TMPFILE) == __O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

#define GATED_OPEN(name)                                                   \
    int name(const char* path, int flags, ...) {                           \
        static open_fn real;                                               \
        if (!real) real = (open_fn)dlsym(RTLD_NEXT, #name);                \
        va_list ap;                                                        \
        va_start(ap, flags);                                               \
        const mode_t mode = mode_of(flags, ap);                            \
        va_end(ap);                                                        \
        hold_if_gated(path);                                               \
        return real(path, flags, mode);                                    \
    }

#define GATED_OPENAT(name)                                                 \
    int name(int dir, const char* path, int flags, ...) {                  \
        static openat_fn real;                                             \
        if (!real) real = (openat_fn)dlsym(RTLD_NEXT, #name);              \
        va_list ap;                                                        \
        va_start(ap, flags);                                               \
        const mode_t mode = mode_of(flags, ap);                            \
        va_end(ap);                                                        \
        hold_if_gated(path);                                               \
        return real(dir, path, flags, mode);                               \
    }

GATED_OPEN(open)
GATED_OPEN(open64)
GATED_OPENAT(openat)
GATED_OPENAT(openat64)
