#pragma once
// The closer of sessions a link left behind: a thread of the link's own that closes each as
// soon as its server answers again.
#include "opc/uOPCLinkCore.h"
#include <memory>

// The closer's thread of a link: tries each session left behind every reconnect interval until
// it is closed or given up; at the link's end what is left is deleted (its server was out of
// reach a moment ago).
void RunCloser(const std::shared_ptr<TOPCUALinkCore> &ACore);
