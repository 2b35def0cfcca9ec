// Whether a JACK cycle may have lost MIDI for our client, from the cycle's own frame
// times. Pure: the process callback reads them and hands them in.
//
// - A gap in the frame time between two of our cycles is a cycle we were not run for,
//   and what it brought is lost; except where the server's own thread woke late: JACK2
//   then re-sets its frame counter (an xrun of the server's, which changes
//   jack_get_xrun_delayed_usecs) and moves it on by whole periods that no cycle ran in.
//   A change of the graph that holds the server's thread for a moment does that (a
//   client joining or leaving, a connection made): no client missed a cycle then.
//   A callback run after its cycle (a gap, or the same cycle twice) may also find its
//   input buffers half rewritten by the clients before it, which have gone on to the
//   next cycle: that input is not used (JACK2's clients read each other's port buffers
//   in place).
// - A cycle in which the frame time moves on before our callback has ended ran past its
//   deadline: the server began the next cycle without waiting for it, so what it sent
//   may be thrown away, and what came for the next cycle may be gone too; the input it
//   reads from then on may be rewritten under it. (JACK's xrun notification cannot say
//   which client was late: it goes to every client, for any client's lateness and for
//   the server's own.)
#pragma once

#include <cstdint>

namespace vapi::jack {

struct CycleTimes {
    uint32_t frame = 0;        // the frame time the cycle began at
    uint32_t frames = 0;       // its length
    float server_xrun_us = 0;  // the delay of the server's last xrun of its own
};

// What a cycle's input is worth.
enum class Input {
    whole,        // nothing lost
    lost_before,  // what came before it may be lost; its own events are whole
    suspect,      // that, and its own events may be half rewritten: not to be used
};

class CycleWatch {
public:
    // At the start of a cycle.
    Input begin(const CycleTimes& times) {
        const bool gap = have_cycle_ && times.frame != next_frame_;
        const bool reset = have_cycle_ && times.server_xrun_us != server_xrun_us_;
        Input input = Input::whole;
        if (gap && !reset) input = Input::suspect;
        else if (have_cycle_ && ran_late_) input = Input::lost_before;
        have_cycle_ = true;
        ran_late_ = false;
        frame_ = times.frame;
        next_frame_ = times.frame + times.frames;
        server_xrun_us_ = times.server_xrun_us;
        return input;
    }
    // At its end, with the frame time the server is at now: true when it has moved on
    // (the cycle ran late); the next begin() then tells a loss.
    bool end(uint32_t frame_now) {
        ran_late_ = frame_now != frame_;
        return ran_late_;
    }

private:
    bool have_cycle_ = false;
    bool ran_late_ = false;
    uint32_t frame_ = 0;
    uint32_t next_frame_ = 0;
    float server_xrun_us_ = 0;
};

}  // namespace vapi::jack
