// Helpers the file layer's sources share: ASCII case-blind comparison, the
// text of a system error, and the guard that turns running out of memory
// into an ordinary error so that no exception leaves the layer.
#pragma once

#include <cstring>
#include <new>
#include <string>
#include <string_view>

namespace qbcsv::detail {

constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
    return true;
}

static_assert(ascii_iequals("Orders.CSV", "orders.csv") && !ascii_iequals("a", "b") &&
              !ascii_iequals("\xC3\xA9", "\xC3\x89"));

inline std::string system_text(int error) {
    char text[256];
    // The GNU strerror_r returns its text, which need not be `text`.
    return std::string(strerror_r(error, text, sizeof text));
}

// Runs body (returning bool); false with error "<what>: out of memory"
// when an allocation fails inside it.
template <class Body> bool guarded(std::string &error, std::string_view what, Body &&body) {
    try {
        return body();
    } catch (const std::bad_alloc &) {
        try {
            error.assign(what);
            error += ": out of memory";
        } catch (const std::bad_alloc &) {
            error.clear();
        }
        return false;
    }
}

} // namespace qbcsv::detail
