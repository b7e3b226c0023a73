#pragma once

// CAP_NET_ADMIN, the one capability the program's privileged side works with.

namespace mirvo {

// Whether this process holds CAP_NET_ADMIN in its effective set: what the network helper tells
// the window, what the core's TUN inbound needs, whether the core's engine gets it handed on,
// and the window's own question when it runs without the helper.
bool holdsNetworkAdmin();

// Makes CAP_NET_ADMIN, when this process holds it, ambient (inheritable first, as the kernel
// wants), so the program this process execs next keeps it. Only system calls: safe between a fork
// and its exec. False when it is not ours to pass on or the kernel refuses.
bool raiseAmbientNetworkAdmin();

} // namespace mirvo
