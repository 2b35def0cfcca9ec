/*
 * Reads one client's input pool state through a sequencer ioctl.
 */
#include <sound/asequencer.h>
#include <sys/ioctl.h>

namespace vapi {

long input_pool_free(int seq_fd, int client) {
    snd_seq_client_pool info{};
    info.client = client;
    if (::ioctl(seq_fd, SNDRV_SEQ_IOCTL_GET_CLIENT_POOL, &info) < 0 || info.input_pool <= 0) return -1;
    // 0 here means a full pool, unlike -1.
    return info.input_free;
}

}  // namespace vapi
