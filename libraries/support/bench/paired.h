// Paired measurement: the library's operation and a baseline doing the same
// job, timed in alternating batches within one benchmark run, reported as a
// ratio (library / baseline).  Absolute times are only context: machines are
// shared, so only the ratio is read.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace qbbench {

template <class Library, class Baseline>
void paired(benchmark::State &state, Library &&library, Baseline &&baseline, int batch = 256) {
    using clock = std::chrono::steady_clock;
    double library_ns = 0, baseline_ns = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        for (int i = 0; i < batch; ++i)
            library();
        auto t1 = clock::now();
        for (int i = 0; i < batch; ++i)
            baseline();
        auto t2 = clock::now();
        library_ns += std::chrono::duration<double, std::nano>(t1 - t0).count();
        baseline_ns += std::chrono::duration<double, std::nano>(t2 - t1).count();
    }
    double ops = static_cast<double>(state.iterations()) * batch;
    state.counters["lib_ns"] = library_ns / ops;
    state.counters["base_ns"] = baseline_ns / ops;
    state.counters["ratio"] = baseline_ns > 0 ? library_ns / baseline_ns : 0;
}

} // namespace qbbench
