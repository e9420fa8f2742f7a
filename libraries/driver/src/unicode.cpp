// Strings at the ODBC edge: UTF-8 inside, UTF-16 SQLWCHAR for the W entry
// points.  Lengths follow ODBC: characters for string arguments of the W
// functions, bytes for their buffers of attribute values; a narrow buffer is
// never cut inside a UTF-8 sequence, a wide one never between two halves of
// a surrogate pair.  Ill-formed input becomes U+FFFD rather than being lost
// silently or read past its end.
#include <dlfcn.h>

#include <cstring>

#include "kit.h"

namespace qbd {

size_t wide_width() {
    // unixODBC (and the ODBC headers this is built with) pass UTF-16; iODBC
    // passes its wchar_t, 32 bits here, to a driver that has wide entry
    // points.  Which manager loaded the driver is fixed for the process.
    static const size_t width = [] {
        void *iodbc = dlopen("libiodbc.so.2", RTLD_LAZY | RTLD_NOLOAD);
        if (!iodbc) return sizeof(SQLWCHAR);
        dlclose(iodbc);
        return sizeof(uint32_t);
    }();
    return width;
}

namespace {

uint32_t unit_at(const void *text, SQLLEN i) {
    if (wide_width() == sizeof(uint32_t)) return static_cast<const uint32_t *>(text)[i];
    return static_cast<const SQLWCHAR *>(text)[i];
}

void set_unit(void *text, SQLLEN i, uint32_t c) {
    if (wide_width() == sizeof(uint32_t))
        static_cast<uint32_t *>(text)[i] = c;
    else
        static_cast<SQLWCHAR *>(text)[i] = (SQLWCHAR)c;
}

} // namespace

void put_wide_unit(void *text, SQLLEN i, uint32_t c) {
    set_unit(text, i, c);
}

std::string utf16_to_utf8(const SQLWCHAR *text, SQLLEN units) {
    std::string out;
    out.reserve((size_t)units);
    for (SQLLEN i = 0; i < units; ++i) {
        uint32_t c = unit_at(text, i);
        const uint32_t next = i + 1 < units ? unit_at(text, i + 1) : 0;
        if (c >= 0xD800 && c <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00);
            ++i;
        } else if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += (char)c;
        } else if (c < 0x800) {
            out += (char)(0xC0 | (c >> 6));
            out += (char)(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += (char)(0xE0 | (c >> 12));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        } else {
            out += (char)(0xF0 | (c >> 18));
            out += (char)(0x80 | ((c >> 12) & 0x3F));
            out += (char)(0x80 | ((c >> 6) & 0x3F));
            out += (char)(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        uint32_t c = s[i];
        size_t extra = 0;
        uint32_t minimum = 0;
        if (c < 0x80) {
            extra = 0;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            c &= 0x1F;
            minimum = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            c &= 0x0F;
            minimum = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            c &= 0x07;
            minimum = 0x10000;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        bool ok = true;
        for (size_t k = 1; ok && k <= extra; ++k) {
            if (i + k >= n || (s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                c = (c << 6) | (s[i + k] & 0x3F);
        }
        if (!ok || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        i += extra + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += (char16_t)(0xD800 + (c >> 10));
            out += (char16_t)(0xDC00 + (c & 0x3FF));
        } else {
            out += (char16_t)c;
        }
    }
    return out;
}

namespace {

// Bytes of text that fit in room bytes without cutting a UTF-8 sequence.
size_t utf8_fit(std::string_view text, size_t room) {
    if (text.size() <= room) return text.size();
    size_t n = room;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return n;
}

// Writes text; *full gets the full length in the out's unit; true when cut.
bool write(std::string_view text, const StrOut &out, SQLLEN *full) {
    if (!out.wide) {
        if (full) *full = (SQLLEN)text.size();
        // No buffer: the caller asks for the length only.
        if (!out.buffer) return false;
        if (out.size <= 0) return !text.empty();
        size_t n = utf8_fit(text, (size_t)out.size - 1);
        std::memcpy(out.buffer, text.data(), n);
        static_cast<char *>(out.buffer)[n] = '\0';
        return n < text.size();
    }
    std::u16string w = utf8_to_utf16(text);
    const bool wide32 = wide_width() == sizeof(uint32_t);
    if (wide32) {
        // 32-bit units: one per character, the surrogate pairs joined again.
        std::u32string units;
        for (size_t i = 0; i < w.size(); ++i) {
            uint32_t c = w[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size()) {
                c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t)(w[i + 1] - 0xDC00);
                ++i;
            }
            units.push_back((char32_t)c);
        }
        const SQLLEN unit = out.size_in_bytes ? (SQLLEN)sizeof(uint32_t) : 1;
        if (full) *full = (SQLLEN)units.size() * unit;
        SQLLEN room = out.size_in_bytes ? out.size / (SQLLEN)sizeof(uint32_t) : out.size;
        if (!out.buffer) return false;
        if (room <= 0) return !units.empty();
        size_t n = units.size() <= (size_t)(room - 1) ? units.size() : (size_t)(room - 1);
        for (size_t i = 0; i < n; ++i)
            set_unit(out.buffer, (SQLLEN)i, units[i]);
        set_unit(out.buffer, (SQLLEN)n, 0);
        return n < units.size();
    }
    const SQLLEN unit = out.size_in_bytes ? (SQLLEN)sizeof(SQLWCHAR) : 1;
    if (full) *full = (SQLLEN)w.size() * unit;
    SQLLEN room = out.size_in_bytes ? out.size / (SQLLEN)sizeof(SQLWCHAR) : out.size;
    if (!out.buffer) return false;
    if (room <= 0) return !w.empty();
    size_t n = w.size() <= (size_t)(room - 1) ? w.size() : (size_t)(room - 1);
    if (n < w.size() && n > 0 && w[n - 1] >= 0xD800 && w[n - 1] <= 0xDBFF) --n;
    auto *dst = static_cast<SQLWCHAR *>(out.buffer);
    for (size_t i = 0; i < n; ++i)
        dst[i] = (SQLWCHAR)w[i];
    dst[n] = 0;
    return n < w.size();
}

} // namespace

bool put_string(std::string_view text, const StrOut &out, SQLLEN *length) {
    return write(text, out, length);
}

bool put_string16(std::string_view text, const StrOut &out, SQLSMALLINT *length) {
    SQLLEN full = 0;
    bool cut = write(text, out, &full);
    if (length) *length = (SQLSMALLINT)(full > 32767 ? 32767 : full);
    return cut;
}

bool put_string32(std::string_view text, const StrOut &out, SQLINTEGER *length) {
    SQLLEN full = 0;
    bool cut = write(text, out, &full);
    if (length) *length = (SQLINTEGER)full;
    return cut;
}

std::string get_string(const void *text, SQLLEN length, bool wide, bool &ok) {
    ok = true;
    if (!text) return {};
    if (length == SQL_NTS) {
        if (!wide) return std::string(static_cast<const char *>(text));
        SQLLEN n = 0;
        while (unit_at(text, n))
            ++n;
        return utf16_to_utf8(static_cast<const SQLWCHAR *>(text), n);
    }
    if (length < 0) {
        ok = false;
        return {};
    }
    if (!wide) return std::string(static_cast<const char *>(text), (size_t)length);
    return utf16_to_utf8(static_cast<const SQLWCHAR *>(text), length);
}

} // namespace qbd
