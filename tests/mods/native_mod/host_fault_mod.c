/* A mod's native library that faults on a thread of its own, as a buggy
 * one would: the thread starts when the game calls an export and faults
 * (or aborts) a0 milliseconds later, or once the game has saved, while the
 * game goes on. One export instead recurses without end on the thread that
 * calls it. */
#define _GNU_SOURCE
/* The failed assert must fail in every build type, RelWithDebInfo's too. */
#undef NDEBUG
#include "cvmod_native.h"

#include <assert.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

CVMOD_NATIVE_API_VERSION

typedef void (*Fault)(void);

static void null_write(void) { *(volatile int *)(uintptr_t)0 = 1; }

/* The page after a one-page file, mapped as two: nothing backs it. */
static void read_past_mapped_file(void) {
    const int file = memfd_create("host_fault_mod", 0);
    if (file < 0 || ftruncate(file, 4096) != 0) return;
    volatile unsigned char *pages = mmap(NULL, 8192, PROT_READ, MAP_SHARED, file, 0);
    if (pages == MAP_FAILED) return;
    (void)pages[4096];
}

static volatile int zero = 0;
static volatile int quotient;
static void divide_by_zero(void) { quotient = 10 / zero; }

static void illegal_instruction(void) { __asm__ volatile("ud2"); }

/* Each ends in its call into the C library, which returns nowhere: the
 * return address lies past the function's last byte. Exported so that the
 * report can name them. */
CVMOD_NATIVE_EXPORT void call_abort(void) { abort(); }
CVMOD_NATIVE_EXPORT void failed_assert(void) { assert(zero == 1); }

/* Each call keeps its frame alive under the next one's, so that no call
 * becomes a jump; the depth never wraps to 0 before the stack runs out. */
static unsigned run_away(unsigned depth, volatile char *caller_frame) {
    volatile char frame[256];
    frame[0] = caller_frame[0];
    if (depth == 0) return frame[0];
    return run_away(depth + 1, frame) + (unsigned)frame[1];
}

struct Start {
    Fault fault;
    uint32_t delay_ms;
};

static void *fault_later(void *argument) {
    const struct Start *start = argument;
    const struct timespec delay = {start->delay_ms / 1000, (long)(start->delay_ms % 1000) * 1000000L};
    nanosleep(&delay, NULL);
    start->fault();
    return NULL;
}

static void start_fault(GuestContext *ctx, Fault fault) {
    static struct Start start;
    start.fault = fault;
    start.delay_ms = cvmod_arg_u32(ctx, 0);
    pthread_t thread;
    pthread_create(&thread, NULL, fault_later, &start);
    pthread_detach(thread);
}

CVMOD_NATIVE_EXPORT void fault_null_write(uint8_t *rdram, GuestContext *ctx) {
    (void)rdram;
    start_fault(ctx, null_write);
}

CVMOD_NATIVE_EXPORT void fault_bus_error(uint8_t *rdram, GuestContext *ctx) {
    (void)rdram;
    start_fault(ctx, read_past_mapped_file);
}

CVMOD_NATIVE_EXPORT void fault_divide_by_zero(uint8_t *rdram, GuestContext *ctx) {
    (void)rdram;
    start_fault(ctx, divide_by_zero);
}

CVMOD_NATIVE_EXPORT void fault_illegal_instruction(uint8_t *rdram, GuestContext *ctx) {
    (void)rdram;
    start_fault(ctx, illegal_instruction);
}

CVMOD_NATIVE_EXPORT void fault_abort(uint8_t *rdram, GuestContext *ctx) {
    (void)rdram;
    start_fault(ctx, call_abort);
}

CVMOD_NATIVE_EXPORT void fault_failed_assert(uint8_t *rdram, GuestContext *ctx) {
    (void)rdram;
    start_fault(ctx, failed_assert);
}

/* On the caller's thread, not one of its own. */
CVMOD_NATIVE_EXPORT void recurse_without_end(uint8_t *rdram, GuestContext *ctx) {
    (void)rdram;
    (void)ctx;
    volatile char first = 1;
    run_away(1, &first);
}

/* The game has saved once the words at the guest address in
 * HOST_FAULT_SAVE_WATCH, zero until then, hold what it read back from its
 * save memory: the save is written to the save memory by then, and the
 * program is still gathering it for the file. */
static uint8_t *watched_memory;
static uint32_t watched_address;

static void *fault_after_the_save(void *argument) {
    (void)argument;
    const struct timespec poll = {0, 200000};
    for (long waited = 0; waited < 300000; waited++) {
        for (uint32_t word = 0; word < 8; word++) {
            const uint32_t *value = cvmod_u32(watched_memory, watched_address + 4 * word);
            if (value != NULL && *(volatile const uint32_t *)value != 0) {
                null_write();
                return NULL;
            }
        }
        nanosleep(&poll, NULL);
    }
    return NULL;
}

CVMOD_NATIVE_EXPORT void fault_after_save(uint8_t *rdram, GuestContext *ctx) {
    (void)ctx;
    const char *address = getenv("HOST_FAULT_SAVE_WATCH");
    if (address == NULL) return;
    watched_memory = rdram;
    watched_address = (uint32_t)strtoul(address, NULL, 16);
    pthread_t thread;
    pthread_create(&thread, NULL, fault_after_the_save, NULL);
    pthread_detach(thread);
}
