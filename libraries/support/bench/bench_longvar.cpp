// Reading 64 MiB of long data in 64 KiB pieces against read(2) of the same
// file in the same pieces.
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "paired.h"
#include "qbsupp/longdata.h"

namespace {

// Fills a long-data buffer with 64 MiB of one repeated byte, then times draining it through
// extract_from_long_buffer against plain read calls on the descriptor of the buffer's own stream.
// Both sides share that file and one output vector, so each pass starts by going back to the
// beginning.
constexpr int32_t piece = 64 * 1024;
constexpr int32_t total = 64 * 1024 * 1024;

void BM_Extract64MiBIn64KiB(benchmark::State &state) {
    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    LongBuffer *buffer = allocate_long_buffer(pool, 0, 0, nullptr, -4);
    if (!buffer) {
        state.SkipWithError("no temporary file in the working directory");
        return;
    }
    std::vector<char> fill(1024 * 1024, 'x');
    for (int32_t done = 0; done < total; done += static_cast<int32_t>(fill.size()))
        append_to_long_buffer(buffer, fill.data(), static_cast<int32_t>(fill.size()));
    std::vector<char> out(piece);
    const int fd = fileno(buffer->stream);
    qbbench::paired(
        state,
        [&] {
            rewind_long_buffer(buffer);
            int32_t length = 0;
            while (extract_from_long_buffer(buffer, out.data(), piece, &length, 1) == 1)
                benchmark::DoNotOptimize(out.data());
            benchmark::DoNotOptimize(length);
        },
        [&] {
            // A finished pass leaves the descriptor at the end of the file, where read returns 0
            // at once; without this seek the loop would measure nothing.
            lseek(fd, 0, SEEK_SET);
            while (read(fd, out.data(), piece) > 0)
                benchmark::DoNotOptimize(out.data());
        },
        1);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
    qb_mem_release_handle(pool);
}
BENCHMARK(BM_Extract64MiBIn64KiB)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
