/* The least a program must do to transpose a raw MIDI byte stream, beside which korval's
 * file-to-file speed is measured: read a block, raise the key of every note-on and
 * note-off by 12 (folded down an octave past 127, as korval's TR does), following running
 * status and passing real-time bytes wherever they stand, write the block.
 *
 *   transpose_loop IN OUT
 */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static unsigned char block[1 << 16];

/* The stream's state between blocks: the running status (0 after a system message, as no
 * data byte then belongs to a channel message) and which data byte comes next. */
struct stream {
    unsigned char status;
    int second;
};

static void transpose(struct stream* s, unsigned char* bytes, ssize_t count) {
    for (ssize_t i = 0; i < count; ++i) {
        const unsigned char byte = bytes[i];
        if (byte >= 0xF8) continue;
        if (byte & 0x80) {
            s->status = byte < 0xF0 ? byte : 0;
            s->second = 0;
            continue;
        }
        if (s->status == 0) continue;
        const unsigned char kind = s->status & 0xF0;
        if ((kind == 0x80 || kind == 0x90) && !s->second) bytes[i] = byte + 12 > 127 ? byte : byte + 12;
        if (kind != 0xC0 && kind != 0xD0) s->second = !s->second;
    }
}

static int write_all(int fd, const unsigned char* bytes, ssize_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, (size_t)count);
        if (written < 0) return -1;
        bytes += written;
        count -= written;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: transpose_loop IN OUT\n");
        return 2;
    }
    const int in = open(argv[1], O_RDONLY);
    const int out = open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0) {
        perror("transpose_loop");
        return 1;
    }
    struct stream s = {0, 0};
    ssize_t count;
    int failed = 0;
    while (!failed && (count = read(in, block, sizeof block)) > 0) {
        transpose(&s, block, count);
        failed = write_all(out, block, count) != 0;
    }
    if (failed || count < 0 || close(out) != 0) {
        perror("transpose_loop");
        return 1;
    }
    return 0;
}
