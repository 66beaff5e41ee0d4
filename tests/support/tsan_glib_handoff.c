/* For ThreadSanitizer runs, not built by the project: GLib hands work to GStreamer's GL threads and
 * streaming threads through its own futexes, which the sanitizer cannot see, so everything a GL
 * callback touches would be reported as a race. Preloaded, this tells it of the two hand-offs:
 *   cc -O1 -shared -fPIC -o libtsanhandoff.so tests/support/tsan_glib_handoff.c -ldl
 *   LD_PRELOAD=$PWD/libtsanhandoff.so TSAN_OPTIONS=ignore_noninstrumented_modules=1 <program>
 * In a process without the sanitizer it only passes the calls on. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>

__attribute__((weak)) void __tsan_acquire(void* address);
__attribute__((weak)) void __tsan_release(void* address);

static void acquire(void* address)
{
    if (__tsan_acquire)
        __tsan_acquire(address);
}

static void release(void* address)
{
    if (__tsan_release)
        __tsan_release(address);
}

typedef void (*ContextThreadFunction)(void* context, void* data);
struct ContextCall {
    ContextThreadFunction function;
    void* data;
};

static void runContextCall(void* context, void* data)
{
    struct ContextCall* call = data;
    acquire(call);
    call->function(context, call->data);
    release(call);
}

void gst_gl_context_thread_add(void* context, ContextThreadFunction function, void* data)
{
    static void (*next)(void*, ContextThreadFunction, void*);
    if (!next)
        next = (void (*)(void*, ContextThreadFunction, void*))dlsym(RTLD_NEXT, "gst_gl_context_thread_add");
    struct ContextCall call = {function, data};
    release(&call);
    next(context, runContextCall, &call);
    acquire(&call);
}

typedef void (*TaskPoolFunction)(void* data);
struct PoolJob {
    TaskPoolFunction function;
    void* data;
};

static void runPoolJob(void* data)
{
    struct PoolJob* job = data;
    acquire(job);
    job->function(job->data);
    free(job);
}

void* gst_task_pool_push(void* pool, TaskPoolFunction function, void* data, void** error)
{
    static void* (*next)(void*, TaskPoolFunction, void*, void**);
    if (!next)
        next = (void* (*)(void*, TaskPoolFunction, void*, void**))dlsym(RTLD_NEXT, "gst_task_pool_push");
    struct PoolJob* job = malloc(sizeof *job);
    job->function = function;
    job->data = data;
    release(job);
    return next(pool, runPoolJob, job, error);
}
