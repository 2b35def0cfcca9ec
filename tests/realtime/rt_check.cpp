// The real-time checker: a library the tests preload into a program
// (LD_PRELOAD=libvapi_rt_check.so, VAPI_RT_CHECK=REPORT) that records every call, made
// while a JACK process callback runs, that may allocate, free, lock, wait, sleep, open a
// file, print or block in the system (an eventfd write, which wakes a waiting thread
// and never blocks, is allowed). At exit it writes what it saw to REPORT:
//   callbacks N            process callbacks run
//   violations M           calls recorded
//   CALL (KIND)            for each of the first kKept, with its backtrace
//   FRAME ...              as backtrace_symbols_fd writes them (module(+offset))
//
// How: it takes the place of jack_set_process_callback and hands JACK a trampoline that
// marks its thread while the program's callback runs; it takes the place of the calls
// below, which record themselves when the mark is set and then do what they would have
// done. Recording allocates nothing (a fixed table, backtrace() loaded at start), so the
// program's behaviour stays as it is. Threads: the process thread sets and reads the
// mark and records; the program's thread reads the table once every thread has stopped
// (at exit). JACK's notification threads are never marked.
//
// Only the normal build: the sanitizers take the place of the same functions.
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
}

namespace {

constexpr int kKept = 4;      // violations kept with their backtrace
constexpr int kFrames = 24;   // frames of each
constexpr int kWrapped = 8;   // process callbacks (one a JACK client)
constexpr int kEventFds = 1024;

struct Violation {
    const char* call;
    const char* kind;
    int depth;
    void* frames[kFrames];
};

Violation kept[kKept];
std::atomic<int> violations{0};
std::atomic<long> callbacks{0};
char report_path[4096];

// Set on a process thread while the program's callback runs; set on any thread while
// the checker itself is at work, so that what it calls is not taken for the program's.
__thread bool in_callback __attribute__((tls_model("initial-exec"))) = false;
__thread bool in_checker __attribute__((tls_model("initial-exec"))) = false;

// The file descriptors eventfd() gave: writing to them is allowed.
std::atomic<bool> is_eventfd[kEventFds];

void record(const char* call, const char* kind) {
    in_checker = true;
    const int index = violations.fetch_add(1, std::memory_order_relaxed);
    if (index < kKept) {
        Violation& v = kept[index];
        v.call = call;
        v.kind = kind;
        // From the replaced call on: this function's own frame says nothing.
        void* frames[kFrames + 1];
        const int depth = backtrace(frames, kFrames + 1);
        v.depth = depth > 0 ? depth - 1 : 0;
        std::memcpy(v.frames, frames + 1, sizeof(void*) * static_cast<std::size_t>(v.depth));
    }
    in_checker = false;
}

inline void check(const char* call, const char* kind) {
    if (in_callback && !in_checker) [[unlikely]]
        record(call, kind);
}

template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// What each replaced call really is, found once at load (dlsym may allocate).
#define REAL(name) real_##name
#define DECLARE_REAL(name) decltype(&::name) REAL(name) = nullptr
DECLARE_REAL(pthread_mutex_lock);
DECLARE_REAL(pthread_mutex_trylock);
DECLARE_REAL(pthread_mutex_timedlock);
DECLARE_REAL(pthread_rwlock_rdlock);
DECLARE_REAL(pthread_rwlock_wrlock);
DECLARE_REAL(pthread_rwlock_tryrdlock);
DECLARE_REAL(pthread_rwlock_trywrlock);
DECLARE_REAL(pthread_spin_lock);
DECLARE_REAL(pthread_spin_trylock);
DECLARE_REAL(pthread_cond_wait);
DECLARE_REAL(pthread_cond_timedwait);
DECLARE_REAL(pthread_join);
DECLARE_REAL(sem_wait);
DECLARE_REAL(sem_timedwait);
DECLARE_REAL(sleep);
DECLARE_REAL(usleep);
DECLARE_REAL(nanosleep);
DECLARE_REAL(clock_nanosleep);
DECLARE_REAL(sched_yield);
DECLARE_REAL(openat);
DECLARE_REAL(fopen);
DECLARE_REAL(opendir);
DECLARE_REAL(dlopen);
DECLARE_REAL(vfprintf);
DECLARE_REAL(vdprintf);
DECLARE_REAL(fputs);
DECLARE_REAL(puts);
DECLARE_REAL(fputc);
DECLARE_REAL(putc);
DECLARE_REAL(putchar);
DECLARE_REAL(fwrite);
DECLARE_REAL(fflush);
DECLARE_REAL(perror);
DECLARE_REAL(read);
DECLARE_REAL(readv);
DECLARE_REAL(pread);
DECLARE_REAL(write);
DECLARE_REAL(writev);
DECLARE_REAL(pwrite);
DECLARE_REAL(close);
DECLARE_REAL(recv);
DECLARE_REAL(recvfrom);
DECLARE_REAL(recvmsg);
DECLARE_REAL(send);
DECLARE_REAL(sendto);
DECLARE_REAL(sendmsg);
DECLARE_REAL(connect);
DECLARE_REAL(accept);
DECLARE_REAL(poll);
DECLARE_REAL(ppoll);
DECLARE_REAL(select);
DECLARE_REAL(pselect);
DECLARE_REAL(epoll_wait);
DECLARE_REAL(epoll_pwait);
DECLARE_REAL(fsync);
DECLARE_REAL(fdatasync);
DECLARE_REAL(waitpid);
DECLARE_REAL(eventfd);
DECLARE_REAL(jack_set_process_callback);

// glibc's own names: printf and friends of _FORTIFY_SOURCE, open of its headers.
using vfprintf_chk_t = int (*)(FILE*, int, const char*, va_list);
using vdprintf_chk_t = int (*)(int, int, const char*, va_list);
using read_chk_t = ssize_t (*)(int, void*, size_t, size_t);
vfprintf_chk_t real_vfprintf_chk = nullptr;
vdprintf_chk_t real_vdprintf_chk = nullptr;
read_chk_t real_read_chk = nullptr;

#define FIND(name) REAL(name) = next<decltype(REAL(name))>(#name)

void find_reals() {
    FIND(pthread_mutex_lock);
    FIND(pthread_mutex_trylock);
    FIND(pthread_mutex_timedlock);
    FIND(pthread_rwlock_rdlock);
    FIND(pthread_rwlock_wrlock);
    FIND(pthread_rwlock_tryrdlock);
    FIND(pthread_rwlock_trywrlock);
    FIND(pthread_spin_lock);
    FIND(pthread_spin_trylock);
    // The condition variables of glibc 2.3.2 on; a plain dlsym finds the old ones.
    real_pthread_cond_wait = reinterpret_cast<decltype(real_pthread_cond_wait)>(
        dlvsym(RTLD_NEXT, "pthread_cond_wait", "GLIBC_2.3.2"));
    real_pthread_cond_timedwait = reinterpret_cast<decltype(real_pthread_cond_timedwait)>(
        dlvsym(RTLD_NEXT, "pthread_cond_timedwait", "GLIBC_2.3.2"));
    FIND(pthread_join);
    FIND(sem_wait);
    FIND(sem_timedwait);
    FIND(sleep);
    FIND(usleep);
    FIND(nanosleep);
    FIND(clock_nanosleep);
    FIND(sched_yield);
    FIND(openat);
    FIND(fopen);
    FIND(opendir);
    FIND(dlopen);
    FIND(vfprintf);
    FIND(vdprintf);
    FIND(fputs);
    FIND(puts);
    FIND(fputc);
    FIND(putc);
    FIND(putchar);
    FIND(fwrite);
    FIND(fflush);
    FIND(perror);
    FIND(read);
    FIND(readv);
    FIND(pread);
    FIND(write);
    FIND(writev);
    FIND(pwrite);
    FIND(close);
    FIND(recv);
    FIND(recvfrom);
    FIND(recvmsg);
    FIND(send);
    FIND(sendto);
    FIND(sendmsg);
    FIND(connect);
    FIND(accept);
    FIND(poll);
    FIND(ppoll);
    FIND(select);
    FIND(pselect);
    FIND(epoll_wait);
    FIND(epoll_pwait);
    FIND(fsync);
    FIND(fdatasync);
    FIND(waitpid);
    FIND(eventfd);
    real_vfprintf_chk = next<vfprintf_chk_t>("__vfprintf_chk");
    real_vdprintf_chk = next<vdprintf_chk_t>("__vdprintf_chk");
    real_read_chk = next<read_chk_t>("__read_chk");
}

// The program's process callbacks, each run through the trampoline.
struct Wrapped {
    JackProcessCallback callback;
    void* arg;
};
Wrapped wrapped[kWrapped];
std::atomic<int> wrapped_count{0};

int trampoline(jack_nframes_t frames, void* arg) {
    const Wrapped& w = *static_cast<const Wrapped*>(arg);
    in_callback = true;
    callbacks.fetch_add(1, std::memory_order_relaxed);
    const int result = w.callback(frames, w.arg);
    in_callback = false;
    return result;
}

void write_text(int fd, const char* text) { (void)!REAL(write)(fd, text, std::strlen(text)); }

void write_report() {
    if (report_path[0] == '\0') return;
    in_checker = true;
    const int fd = REAL(openat)(AT_FDCWD, report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    char line[160];
    const int total = violations.load();
    std::snprintf(line, sizeof line, "callbacks %ld\nviolations %d\n", callbacks.load(), total);
    write_text(fd, line);
    for (int i = 0; i < total && i < kKept; ++i) {
        std::snprintf(line, sizeof line, "%s (%s) in the process callback\n", kept[i].call, kept[i].kind);
        write_text(fd, line);
        backtrace_symbols_fd(kept[i].frames, kept[i].depth, fd);
    }
    REAL(close)(fd);
}

__attribute__((constructor)) void start() {
    in_checker = true;
    find_reals();
    if (const char* path = std::getenv("VAPI_RT_CHECK"))
        std::snprintf(report_path, sizeof report_path, "%s", path);
    void* frames[4];
    backtrace(frames, 4);  // loads the unwinder now, not in a callback
    in_checker = false;
}

__attribute__((destructor)) void stop() { write_report(); }

}  // namespace

// Each replaced call: the check, then the call itself (params and args are lists in
// parentheses; NOTHROW where glibc declares the call so).
#define CHECKED_AS(kind, type, name, params, args, spec) \
    extern "C" type name params spec { \
        check(#name, kind); \
        return REAL(name) args; \
    }
#define CHECKED(kind, type, name, params, args) CHECKED_AS(kind, type, name, params, args, )
#define CHECKED_NOTHROW(kind, type, name, params, args) CHECKED_AS(kind, type, name, params, args, noexcept)
#define P(...) (__VA_ARGS__)

extern "C" {

// Allocation, through glibc's own allocator.
void* malloc(size_t size) {
    check("malloc", "allocates");
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    check("calloc", "allocates");
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    check("realloc", "allocates");
    return __libc_realloc(pointer, size);
}
void free(void* pointer) {
    if (pointer != nullptr) check("free", "frees");
    __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) {
    check("memalign", "allocates");
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    check("aligned_alloc", "allocates");
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    check("posix_memalign", "allocates");
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}
void* valloc(size_t size) {
    check("valloc", "allocates");
    return __libc_memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size);
}

}  // extern "C"

CHECKED("locks", int, pthread_mutex_lock, P(pthread_mutex_t* m), P(m))
CHECKED("locks", int, pthread_mutex_trylock, P(pthread_mutex_t* m), P(m))
CHECKED("locks", int, pthread_mutex_timedlock, P(pthread_mutex_t* m, const struct timespec* t), P(m, t))
CHECKED("locks", int, pthread_rwlock_rdlock, P(pthread_rwlock_t* l), P(l))
CHECKED("locks", int, pthread_rwlock_wrlock, P(pthread_rwlock_t* l), P(l))
CHECKED("locks", int, pthread_rwlock_tryrdlock, P(pthread_rwlock_t* l), P(l))
CHECKED("locks", int, pthread_rwlock_trywrlock, P(pthread_rwlock_t* l), P(l))
CHECKED("locks", int, pthread_spin_lock, P(pthread_spinlock_t* l), P(l))
CHECKED("locks", int, pthread_spin_trylock, P(pthread_spinlock_t* l), P(l))
CHECKED("waits", int, pthread_cond_wait, P(pthread_cond_t* c, pthread_mutex_t* m), P(c, m))
CHECKED("waits", int, pthread_cond_timedwait, P(pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t), P(c, m, t))
CHECKED("waits", int, pthread_join, P(pthread_t t, void** r), P(t, r))
CHECKED("waits", int, sem_wait, P(sem_t* s), P(s))
CHECKED("waits", int, sem_timedwait, P(sem_t* s, const struct timespec* t), P(s, t))
CHECKED("sleeps", unsigned, sleep, P(unsigned s), P(s))
CHECKED("sleeps", int, usleep, P(useconds_t u), P(u))
CHECKED("sleeps", int, nanosleep, P(const struct timespec* t, struct timespec* r), P(t, r))
CHECKED("sleeps", int, clock_nanosleep, P(clockid_t c, int f, const struct timespec* t, struct timespec* r), P(c, f, t, r))
CHECKED("sleeps", int, sched_yield, P(), P())
CHECKED("opens", FILE*, fopen, P(const char* p, const char* m), P(p, m))
CHECKED("opens", DIR*, opendir, P(const char* p), P(p))
CHECKED("opens", void*, dlopen, P(const char* p, int f), P(p, f))
CHECKED("prints", int, fputs, P(const char* s, FILE* f), P(s, f))
CHECKED("prints", int, puts, P(const char* s), P(s))
CHECKED("prints", int, fputc, P(int c, FILE* f), P(c, f))
CHECKED("prints", int, putc, P(int c, FILE* f), P(c, f))
CHECKED("prints", int, putchar, P(int c), P(c))
CHECKED("prints", size_t, fwrite, P(const void* p, size_t s, size_t n, FILE* f), P(p, s, n, f))
CHECKED("prints", int, fflush, P(FILE* f), P(f))
CHECKED("prints", void, perror, P(const char* s), P(s))
CHECKED("blocks", ssize_t, read, P(int fd, void* b, size_t n), P(fd, b, n))
CHECKED("blocks", ssize_t, readv, P(int fd, const struct iovec* v, int n), P(fd, v, n))
CHECKED("blocks", ssize_t, pread, P(int fd, void* b, size_t n, off_t o), P(fd, b, n, o))
CHECKED("blocks", ssize_t, writev, P(int fd, const struct iovec* v, int n), P(fd, v, n))
CHECKED("blocks", ssize_t, pwrite, P(int fd, const void* b, size_t n, off_t o), P(fd, b, n, o))
CHECKED("blocks", ssize_t, recv, P(int fd, void* b, size_t n, int f), P(fd, b, n, f))
CHECKED("blocks", ssize_t, recvfrom, P(int fd, void* b, size_t n, int f, struct sockaddr* a, socklen_t* l), P(fd, b, n, f, a, l))
CHECKED("blocks", ssize_t, recvmsg, P(int fd, struct msghdr* m, int f), P(fd, m, f))
CHECKED("blocks", ssize_t, send, P(int fd, const void* b, size_t n, int f), P(fd, b, n, f))
CHECKED("blocks", ssize_t, sendto, P(int fd, const void* b, size_t n, int f, const struct sockaddr* a, socklen_t l), P(fd, b, n, f, a, l))
CHECKED("blocks", ssize_t, sendmsg, P(int fd, const struct msghdr* m, int f), P(fd, m, f))
CHECKED("blocks", int, connect, P(int fd, const struct sockaddr* a, socklen_t l), P(fd, a, l))
CHECKED("blocks", int, accept, P(int fd, struct sockaddr* a, socklen_t* l), P(fd, a, l))
CHECKED("blocks", int, poll, P(struct pollfd* f, nfds_t n, int t), P(f, n, t))
CHECKED("blocks", int, ppoll, P(struct pollfd* f, nfds_t n, const struct timespec* t, const sigset_t* s), P(f, n, t, s))
CHECKED("blocks", int, select, P(int n, fd_set* r, fd_set* w, fd_set* e, struct timeval* t), P(n, r, w, e, t))
CHECKED("blocks", int, pselect, P(int n, fd_set* r, fd_set* w, fd_set* e, const struct timespec* t, const sigset_t* s), P(n, r, w, e, t, s))
CHECKED("blocks", int, epoll_wait, P(int fd, struct epoll_event* e, int n, int t), P(fd, e, n, t))
CHECKED("blocks", int, epoll_pwait, P(int fd, struct epoll_event* e, int n, int t, const sigset_t* s), P(fd, e, n, t, s))
CHECKED("blocks", int, fsync, P(int fd), P(fd))
CHECKED("blocks", int, fdatasync, P(int fd), P(fd))
CHECKED("blocks", pid_t, waitpid, P(pid_t p, int* s, int o), P(p, s, o))

extern "C" {

int eventfd(unsigned int count, int flags) {
    check("eventfd", "opens");
    const int fd = REAL(eventfd)(count, flags);
    if (fd >= 0 && fd < kEventFds) is_eventfd[fd].store(true);
    return fd;
}

int close(int fd) {
    check("close", "blocks");
    if (fd >= 0 && fd < kEventFds) is_eventfd[fd].store(false);
    return REAL(close)(fd);
}

// Waking a thread through an eventfd is what a process callback may do.
ssize_t write(int fd, const void* bytes, size_t count) {
    if (!(fd >= 0 && fd < kEventFds && is_eventfd[fd].load(std::memory_order_relaxed))) check("write", "blocks");
    return REAL(write)(fd, bytes, count);
}

ssize_t __read_chk(int fd, void* bytes, size_t count, size_t size) {
    check("read", "blocks");
    return real_read_chk(fd, bytes, count, size);
}

}  // extern "C"

namespace {

int open_at(const char* call, int dir, const char* path, int flags, va_list mode) {
    check(call, "opens");
    // The mode is there only for a file that may be made.
    const mode_t made = (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(mode, int)) : 0;
    return REAL(openat)(dir, path, flags, made);
}

}  // namespace

// The body of a call with a variadic tail: takes the tail after `last`, returns `call`.
#define WITH_TAIL(last, call) \
    va_list tail;             \
    va_start(tail, last);     \
    const auto result = call; \
    va_end(tail);             \
    return result

extern "C" {

int open(const char* path, int flags, ...) { WITH_TAIL(flags, open_at("open", AT_FDCWD, path, flags, tail)); }
int open64(const char* path, int flags, ...) { WITH_TAIL(flags, open_at("open64", AT_FDCWD, path, flags, tail)); }
int openat(int dir, const char* path, int flags, ...) { WITH_TAIL(flags, open_at("openat", dir, path, flags, tail)); }
int __open_2(const char* path, int flags) {
    check("open", "opens");
    return REAL(openat)(AT_FDCWD, path, flags, 0);
}
int __open64_2(const char* path, int flags) {
    check("open64", "opens");
    return REAL(openat)(AT_FDCWD, path, flags, 0);
}

// Printing, and its forms under _FORTIFY_SOURCE; the variadic ones through the others.
int vfprintf(FILE* stream, const char* format, va_list args) {
    check("vfprintf", "prints");
    return REAL(vfprintf)(stream, format, args);
}
int vprintf(const char* format, va_list args) {
    check("vprintf", "prints");
    return REAL(vfprintf)(stdout, format, args);
}
int vdprintf(int fd, const char* format, va_list args) {
    check("vdprintf", "prints");
    return REAL(vdprintf)(fd, format, args);
}
int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list args) {
    check("vfprintf", "prints");
    return real_vfprintf_chk(stream, flag, format, args);
}
int __vprintf_chk(int flag, const char* format, va_list args) {
    check("vprintf", "prints");
    return real_vfprintf_chk(stdout, flag, format, args);
}
int fprintf(FILE* stream, const char* format, ...) { WITH_TAIL(format, vfprintf(stream, format, tail)); }
int printf(const char* format, ...) { WITH_TAIL(format, vprintf(format, tail)); }
int dprintf(int fd, const char* format, ...) { WITH_TAIL(format, vdprintf(fd, format, tail)); }
int __fprintf_chk(FILE* stream, int flag, const char* format, ...) {
    WITH_TAIL(format, __vfprintf_chk(stream, flag, format, tail));
}
int __printf_chk(int flag, const char* format, ...) { WITH_TAIL(format, __vprintf_chk(flag, format, tail)); }
int __dprintf_chk(int fd, int flag, const char* format, ...) {
    check("dprintf", "prints");
    WITH_TAIL(format, real_vdprintf_chk(fd, flag, format, tail));
}

// The program's process callback, run through the trampoline.
int jack_set_process_callback(jack_client_t* client, JackProcessCallback callback, void* arg) {
    if (REAL(jack_set_process_callback) == nullptr) FIND(jack_set_process_callback);
    const int slot = wrapped_count.fetch_add(1);
    if (slot >= kWrapped || callback == nullptr) return REAL(jack_set_process_callback)(client, callback, arg);
    wrapped[slot] = {callback, arg};
    return REAL(jack_set_process_callback)(client, trampoline, &wrapped[slot]);
}

}  // extern "C"
