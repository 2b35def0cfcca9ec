/* When a sender's bytes arrive, as its receiver sees them: reads PATH (a named pipe that
 * the sender writes) until it ends, noting the monotonic time of each read, and then
 * prints "MICROSECONDS BYTES" for each read, so that nothing is printed while it reads.
 *
 *   arrival_stamp PATH
 */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

struct arrival {
    long long us;
    long bytes;
};

static long long now_us(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: arrival_stamp PATH\n");
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror("arrival_stamp");
        return 1;
    }
    size_t room = 4096, used = 0;
    struct arrival* arrivals = malloc(room * sizeof *arrivals);
    static unsigned char block[1 << 16];
    ssize_t got;
    while (arrivals != NULL && (got = read(fd, block, sizeof block)) > 0) {
        const long long us = now_us();
        if (used == room) {
            room *= 2;
            struct arrival* more = realloc(arrivals, room * sizeof *arrivals);
            if (more == NULL) free(arrivals);
            arrivals = more;
            if (arrivals == NULL) break;
        }
        arrivals[used].us = us;
        arrivals[used].bytes = (long)got;
        ++used;
    }
    if (arrivals == NULL) {
        fprintf(stderr, "arrival_stamp: out of memory\n");
        return 1;
    }
    for (size_t i = 0; i < used; ++i) printf("%lld %ld\n", arrivals[i].us, arrivals[i].bytes);
    free(arrivals);
    return 0;
}
