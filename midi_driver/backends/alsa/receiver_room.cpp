#include "receiver_room.h"

#include <algorithm>

namespace vapi {

namespace {

// What a port may send before it looks again when none of its receivers has a pool.
constexpr std::size_t kUnbounded = std::size_t{1} << 20;

// The least room among the receivers of our port; kUnbounded when none has a pool.
std::size_t least_room(snd_seq_t* seq, int seq_fd, int seq_port) {
    snd_seq_query_subscribe_t* query = nullptr;
    snd_seq_query_subscribe_alloca(&query);
    snd_seq_addr_t root{};
    root.client = static_cast<unsigned char>(snd_seq_client_id(seq));
    root.port = static_cast<unsigned char>(seq_port);
    snd_seq_query_subscribe_set_root(query, &root);
    snd_seq_query_subscribe_set_type(query, SND_SEQ_QUERY_SUBS_READ);
    snd_seq_query_subscribe_set_index(query, 0);
    std::size_t least = kUnbounded;
    while (snd_seq_query_port_subscribers(seq, query) >= 0) {
        const long free = input_pool_free(seq_fd, snd_seq_query_subscribe_get_addr(query)->client);
        if (free >= 0) least = std::min(least, static_cast<std::size_t>(free));
        snd_seq_query_subscribe_set_index(query, snd_seq_query_subscribe_get_index(query) + 1);
    }
    return least;
}

}  // namespace

std::size_t ReceiverRoom::cells_of(const snd_seq_event_t& event) {
    if (!snd_seq_ev_is_variable(&event)) return 1;
    const std::size_t cell = sizeof(snd_seq_event_t);
    return 1 + (event.data.ext.len + cell - 1) / cell;
}

void ReceiverRoom::look(snd_seq_t* seq, int seq_fd, int seq_port) {
    // All of it: holding back more would slow a port whose receiver keeps up; another
    // sender to the same receiver may still fill it first, as before.
    budget_ = least_room(seq, seq_fd, seq_port);
}

}  // namespace vapi
