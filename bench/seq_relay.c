/* The plainest processor on the ALSA sequencer, beside which korval, pellix's thru and
 * midish are measured: a client "seq_relay" with one port that reads an event, raises a
 * note-on's or note-off's key by 12 (left as it is past 127), and sends it on at once to
 * the port's subscribers. Until it is killed.
 *
 *   seq_relay
 */
#include <alsa/asoundlib.h>
#include <stdio.h>

int main(void) {
    snd_seq_t* seq = NULL;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) {
        fprintf(stderr, "seq_relay: no ALSA sequencer\n");
        return 1;
    }
    snd_seq_set_client_name(seq, "seq_relay");
    const int port = snd_seq_create_simple_port(
        seq, "relay", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) {
        fprintf(stderr, "seq_relay: cannot make its port\n");
        return 1;
    }
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        snd_seq_event_t* event = NULL;
        const int got = snd_seq_event_input(seq, &event);
        if (got == -ENOSPC) continue; /* the input pool overflowed: what it held is gone */
        if (got < 0 || event == NULL) break;
        if ((event->type == SND_SEQ_EVENT_NOTEON || event->type == SND_SEQ_EVENT_NOTEOFF) && event->data.note.note <= 115)
            event->data.note.note += 12;
        snd_seq_ev_set_source(event, port);
        snd_seq_ev_set_subs(event);
        snd_seq_ev_set_direct(event);
        snd_seq_event_output_direct(seq, event);
    }
    snd_seq_close(seq);
    return 0;
}
