// parse_connection_string on arbitrary text: it never crashes or reads past
// the length, the counted and the NUL-terminated forms agree, every
// generator stays within its buffer and reports the whole length, what
// was generated parses back to the same attributes, and edits of every key
// are seen by the look-ups after them.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "qbsupp/connstr.h"
#include "qbsupp/odbc_types.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

void require(bool condition) {
    if (!condition) std::abort();
}

Pairs pairs_of(const AttributeSet &set, bool skip_odbcdm) {
    Pairs out;
    for (ListItem *item = ListFirst(set.pairs); item; item = ListNext(item)) {
        auto *pair = static_cast<AttributePair *>(ListData(item));
        if (skip_odbcdm && std::strcmp(pair->key, "ODBCDM") == 0) continue;
        out.emplace_back(pair->key, pair->value);
    }
    require(set.count == ListCount(set.pairs));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    // The first byte picks the flags and the size of a small output buffer.
    int32_t flags = data[0] & 1;
    int32_t small = 1 + (data[0] >> 1);
    // The text in a block of exactly its length: no NUL after it.
    std::vector<char> text(data + 1, data + size);
    int32_t length = static_cast<int32_t>(text.size());

    MemHandle *pool = qb_mem_alloc_handle(nullptr);
    AttributeSet set, again;
    require(parse_connection_string(&set, pool, text.data(), length, flags) == 0);

    std::string terminated(text.begin(), text.end());
    require(parse_connection_string(&again, pool, terminated.c_str(), SQL_NTS, flags) == 0);
    require(pairs_of(set, false) == pairs_of(again, false));

    // Generated whole, parsed back: the same attributes (ODBCDM is never
    // written by this form).
    int32_t room = 5 * length + 32;
    std::vector<char> out(static_cast<size_t>(room));
    require(generate_connection_string_ex_n(&set, out.data(), room) == out.data());
    require(parse_connection_string(&again, pool, out.data(), SQL_NTS, QB_CONNSTR_NO_DEFAULT_DSN) ==
            0);
    require(pairs_of(set, true) == pairs_of(again, false));
    int32_t whole = -1;
    require(generate_connection_string_ex_len(&set, nullptr, 0, &whole) == 1);
    require(static_cast<size_t>(whole) == std::strlen(out.data()));

    // Cut forms, each in a block of exactly its size.
    std::vector<char> cut(static_cast<size_t>(small));
    require(generate_connection_string(&set, cut.data(), small) == cut.data());
    require(std::strlen(cut.data()) < static_cast<size_t>(small));
    // The length-reporting form writes the same and tells whether it cut.
    std::vector<char> same(static_cast<size_t>(small));
    int32_t full = -1;
    int32_t cut_rc = generate_connection_string_len(&set, same.data(), small, &full);
    require(std::strcmp(same.data(), cut.data()) == 0);
    require((cut_rc == 0) == (full < small));
    require(cut_rc == 1 || std::strlen(same.data()) == static_cast<size_t>(full));
    require(parse_connection_string(&again, pool, cut.data(), SQL_NTS, QB_CONNSTR_NO_DEFAULT_DSN) ==
            0);
    if (small >= 2)
        require(generate_connection_string_config(&set, cut.data(), small) == cut.data());

    // Editing every key of the set (large ones go through their index):
    // each edit is seen by the next look-up.
    Pairs keys = pairs_of(set, false);
    for (size_t i = 0; i < keys.size(); ++i) {
        const char *key = keys[i].first.c_str();
        if (!get_attribute_value(&set, key)) continue; // renamed onto by an earlier edit
        if (i % 3 == 0) {
            require(delete_connection_string(&set, key, pool) == (*key ? 0 : 1));
        } else if (i % 3 == 1 && std::strpbrk(key, "=;") == nullptr) {
            std::string renamed = "R" + std::to_string(i);
            if (change_connection_string(&set, key, renamed.c_str(), pool) == 0)
                require(get_attribute_value(&set, renamed.c_str()) != nullptr);
        } else if (std::strpbrk(key, "=;") == nullptr) {
            require(append_pair(&set, key, "new", pool) == 0);
            require(std::strcmp(get_attribute_value(&set, key), "new") == 0);
        }
        require(set.count == ListCount(set.pairs));
    }

    qb_mem_release_handle(pool);
    return 0;
}
