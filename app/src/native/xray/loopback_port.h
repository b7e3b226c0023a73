#pragma once

// Ports of the core's loopback listeners. Each start and each probe takes a new one from the
// system's ephemeral range: no other local program can hold it beforehand, and two users'
// programs never meet on one.

namespace mirvo {

// A TCP port on 127.0.0.1 that nothing listens on now; 0 when none can be had.
int pickFreeLoopbackPort();

// A free port as above that no other lease of this process holds until this one ends: probes
// started together each get their own, though none of their cores listens yet.
class LoopbackPortLease {
public:
    LoopbackPortLease();
    ~LoopbackPortLease();
    LoopbackPortLease(const LoopbackPortLease &) = delete;
    LoopbackPortLease &operator=(const LoopbackPortLease &) = delete;

    int port() const { return m_port; }

private:
    int m_port = 0;
};

} // namespace mirvo
