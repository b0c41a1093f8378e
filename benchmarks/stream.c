/* A small STREAM-like kernel: the single-core memory bandwidth that the lower
 * bounds of the benchmark are computed from.
 *
 * Usage: stream [elements] [passes]. Prints one JSON object on stdout with the
 * best bandwidth of each kernel in bytes per second, counted as STREAM counts
 * them (bytes read plus bytes written by the loop, no write-allocate traffic).
 *
 * One thread only, because the module under test is single-threaded. The
 * arrays are advised as huge pages so that setting them up does not pay the
 * first-touch cost of 4 KiB pages (that cost is not bandwidth and is not part
 * of what is measured here). */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static double *alloc(size_t n) {
    void *p = NULL;
    size_t bytes = n * sizeof(double);
    if (posix_memalign(&p, 2u << 20, bytes) != 0) { perror("posix_memalign"); exit(1); }
    madvise(p, bytes, MADV_HUGEPAGE); /* advisory: ignored where THP is off */
    return p;
}

/* The compiler must not see through the kernels across passes. */
static void sink(const double *p) { __asm__ volatile("" : : "r"(p) : "memory"); }

int main(int argc, char **argv) {
    size_t n = argc > 1 ? strtoull(argv[1], NULL, 10) : (size_t)1 << 24;
    int passes = argc > 2 ? atoi(argv[2]) : 5;
    double *a = alloc(n), *b = alloc(n), *c = alloc(n);
    for (size_t i = 0; i < n; i++) { a[i] = 1.0; b[i] = 2.0; c[i] = 0.0; }
    const double s = 3.0;
    double best[4] = {1e30, 1e30, 1e30, 1e30};
    for (int k = 0; k < passes; k++) {
        double t;
        t = now(); for (size_t i = 0; i < n; i++) c[i] = a[i];            sink(c); t = now() - t; if (t < best[0]) best[0] = t;
        t = now(); for (size_t i = 0; i < n; i++) b[i] = s * c[i];        sink(b); t = now() - t; if (t < best[1]) best[1] = t;
        t = now(); for (size_t i = 0; i < n; i++) c[i] = a[i] + b[i];     sink(c); t = now() - t; if (t < best[2]) best[2] = t;
        t = now(); for (size_t i = 0; i < n; i++) a[i] = b[i] + s * c[i]; sink(a); t = now() - t; if (t < best[3]) best[3] = t;
    }
    const double bytes[4] = {16.0 * n, 16.0 * n, 24.0 * n, 24.0 * n};
    printf("{\"elements\": %zu, \"passes\": %d, \"copy\": %.6e, \"scale\": %.6e, \"add\": %.6e, \"triad\": %.6e}\n",
           n, passes, bytes[0] / best[0], bytes[1] / best[1], bytes[2] / best[2], bytes[3] / best[3]);
    free(a); free(b); free(c);
    return 0;
}
