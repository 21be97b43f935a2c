#pragma once
// The table of ngtcp2 callbacks, each forwarding to the ConnImpl in user_data.
#include <ngtcp2/ngtcp2.h>

namespace talvex::p2p::detail {

const ngtcp2_callbacks& client_callbacks();
const ngtcp2_callbacks& server_callbacks();

}  // namespace talvex::p2p::detail
