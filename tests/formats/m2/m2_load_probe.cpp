// Loads one M2 file many times in a fresh process, because the budget of "M2 model loaded: "
// lines lasts the whole process.
//   m2_load_probe <file> <quiet loads> <debug loads> <threads>
// The quiet loads run first with Debug off; the debug loads are then shared among the threads.

#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/file_bytes.h"
#include "core/logger.h"
#include "formats/m2/m2_loader.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: m2_load_probe <file> <quiet loads> <debug loads> <threads>\n";
        return 2;
    }
    const std::vector<uint8_t> bytes = varnu::readFileBytes(argv[1]);
    const int quiet = std::stoi(argv[2]);
    const int loud = std::stoi(argv[3]);
    const int threads = std::stoi(argv[4]);
    if (bytes.empty() || threads < 1) return 2;

    varnu::Logger& logger = varnu::Logger::instance();
    logger.setMinLevel(varnu::LogLevel::Error);
    for (int i = 0; i < quiet; ++i) varnu::M2Loader::load(bytes);

    logger.setMinLevel(varnu::LogLevel::Debug);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        const int share = loud / threads + (t < loud % threads ? 1 : 0);
        workers.emplace_back([&bytes, share] {
            for (int i = 0; i < share; ++i) varnu::M2Loader::load(bytes);
        });
    }
    for (std::thread& worker : workers) worker.join();
    return 0;
}
