#pragma once
// Plugs the record layer's calls into the remote-file server.

namespace kestrune {

void plug_net_served_calls();

}  // namespace kestrune
