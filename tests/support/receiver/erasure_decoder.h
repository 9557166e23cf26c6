// Rebuilds lost data shards. It shares no table and no code with the host's encoder, so that each checks the other.
#pragma once

#include <vector>

#include "base/bytes.h"

namespace wendrel::test {

// `shards` holds a block's data shards and then its parity shards, with the missing ones empty. Fills in the missing
// data shards, or returns false when too few are there.
bool recoverDataShards(std::vector<Bytes>& shards, std::size_t dataShards);

}  // namespace wendrel::test
