#pragma once

// Every fuzz target's seed inputs are made by one function, registered under the target's name
// from the file that makes them (fuzz_seeds.cpp for the game readers, seeds/<target>_seeds.cpp
// for the rest), so adding a target touches no shared list.
//
//   const varnu::fuzz::SeedRegistration kWomSeeds("wom", [] { return Seeds{...}; });

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace varnu::fuzz {

using SeedBytes = std::vector<uint8_t>;
using Seeds = std::map<std::string, SeedBytes>;  // file name -> content
using SeedMaker = std::function<Seeds()>;

/// Every registered target with the function that makes its seeds.
std::map<std::string, SeedMaker>& seedMakers();

struct SeedRegistration {
    SeedRegistration(const std::string& target, SeedMaker make) { seedMakers()[target] = std::move(make); }
};

}  // namespace varnu::fuzz
