// Time-out and cancel check between units of a statement's work.
#include <atomic>

#include "internal/clock.h"
#include "qbsupp/eval.h"

namespace qbsupp {
namespace {
std::atomic<std::time_t> fixed_clock{0};
}

std::time_t clock_now() {
    std::time_t fixed = fixed_clock.load(std::memory_order_relaxed);
    return fixed ? fixed : std::time(nullptr);
}

void testing::set_clock(std::time_t fixed) {
    fixed_clock.store(fixed, std::memory_order_relaxed);
}

} // namespace qbsupp

int check_timeout(StmtContext *statement) {
    if (!statement) return 0;
    ErrorHeader *diagnostics = statement->diagnostics;
    if ((statement->state == 2 || statement->state == 3) && statement->deadline != 0 &&
        qbsupp::clock_now() > statement->deadline) {
        SetReturnCode(diagnostics, SQL_ERROR);
        PostError(diagnostics, 2, 0, nullptr, 0, 0, "ODBC 3.0", "HYT00", "Timeout Expired");
        return -1;
    }
    // Taken and cleared in one step: a cancel arriving meanwhile is not lost.
    if (__atomic_exchange_n(&statement->cancel_requested, 0, __ATOMIC_SEQ_CST) != 0) {
        SetReturnCode(diagnostics, SQL_ERROR);
        PostError(diagnostics, 2, 0, nullptr, 0, 0, "ISO 9075", "HY008", "Operation Canceled");
        return -1;
    }
    return 0;
}
