// The ALSA sequencer across the network, on one machine (the ALSA guest): a link is two
// clients of a network engine, one on the "near" side, whose port takes what is to
// cross, and one on the "far" side, whose port gives out what crossed.
//   aseqnet: its server and a client of it ("aseqnet 127.0.0.1"), over TCP on the
//            loopback; near: the client's port, far: the server's.
//   qmidinet: two instances in ALSA mode (-g, no display) on the loopback's multicast;
//            near: the first's port, far: the second's. Each hears what it sent
//            itself too (the multicast comes back to this host), so the near one's
//            port also gives out what crossed.
// qmidinet changes the loopback's multicast route, so it runs only in the guest.
#pragma once

#include <memory>
#include <string>

#include "alsa/seq_fixture.h"
#include "support/run_program.h"

namespace alsa_links {

struct Link {
    std::string name;  // "aseqnet", "qmidinet"
    std::string near;  // "client:port" address to send into
    std::string far;   // address that gives out what crossed
};

class AlsaLink : public alsa_testing::Sequencer {
protected:
    void TearDown() override;

    // Why the engine cannot run here ("" when it can).
    static std::string unavailable(const std::string& engine);
    // Starts the engine's two ends and waits for their ports; false when they did not come.
    bool start(const std::string& engine);
    // Connects a port to another ("20:0" or "client:port") with aconnect.
    bool connect(const std::string& from, const std::string& to) const;

    Link link_;

private:
    void start_aseqnet();
    void start_qmidinet();
    // The address of port 0 of the client that process pid opened, once it is there.
    std::string port_of_process(int pid, int timeout_ms = 10000) const;

    std::unique_ptr<testing_support::Process> near_;
    std::unique_ptr<testing_support::Process> far_;
};

}  // namespace alsa_links
