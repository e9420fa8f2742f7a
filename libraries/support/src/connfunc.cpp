// Connection strings: parsing into attribute sets, look-up, editing and the
// three generated forms.
//
// Each attribute the library makes is one pool block: its list item, its
// AttributePair, then the key and the value with their NULs.  The item comes
// first, so ListDelete on it frees the whole attribute; a key or value
// replaced later is a block of its own, and the inline bytes it replaced
// stay untouched until the attribute goes, which is how an inline text is
// told from a separate one.  Items a driver appended itself (ListAppend of
// its own pair) are recognised because their data is not the pair right
// behind the item, and are freed piece by piece as before.
//
// Keys are matched without regard to the case of ASCII letters only, in
// every locale.  Matching many keys at once (a parse, a merge) goes through
// a hash index once the sets are past a handful of attributes, so the work
// grows with the number of attributes, not with its square.  Scratch memory
// comes from the general allocator (the library is built without
// exceptions, so no standard container may allocate here) and is freed on
// every path; running out of it is reported like any allocation failure.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "internal/alloc.h"
#include "internal/memsys.h"
#include "internal/text.h"
#include "qbsupp/connstr.h"
#include "qbsupp/odbc_types.h"
#include "qbsupp/strfunc.h"

namespace {

using qbsupp::text::ascii_space;
using qbsupp::text::ascii_upper;

// A piece of the caller's text; never NUL-terminated in place.
struct Span {
    const char *begin;
    size_t length;
    bool braced = false; // the inside of braces: "}}" stands for "}"
};

// One attribute made here: the item, then the pair, then key NUL value NUL.
// Attributes whose texts fit are nodes of one size, so that connection
// after connection takes them from the node cache.
struct PairBlock {
    ListItem item;
    AttributePair pair;
};
static_assert(sizeof(PairBlock) + 2 < QB_ATTRIBUTE_NODE_SIZE);

// Sets up to this many attributes are matched by a plain walk; larger ones
// through a hash index.
constexpr size_t small_set = 16;

AttributePair *pair_of(const ListItem *item) {
    return static_cast<AttributePair *>(item->data);
}

ListItem *first_item(const AttributeSet *set) {
    return set && set->count && set->pairs ? set->pairs->first : nullptr;
}

uint32_t hash_nocase(std::string_view key) {
    uint32_t h = 2166136261u; // FNV-1a over the folded bytes
    for (char c : key)
        h = (h ^ static_cast<unsigned char>(ascii_upper(c))) * 16777619u;
    return h;
}

// A key folded to upper case once, for comparing with many stored keys
// (a key too long for the buffer is folded at each comparison instead).
class FoldedKey {
  public:
    FoldedKey(const char *key, size_t length) : text_(key), length_(length) {
        if (length < sizeof local_) {
            for (size_t i = 0; i < length; ++i)
                local_[i] = ascii_upper(key[i]);
            text_ = local_;
            folded_ = true;
        }
    }
    FoldedKey(const FoldedKey &) = delete;
    FoldedKey &operator=(const FoldedKey &) = delete;

    // The stored key (NUL-terminated) equals this key but for ASCII case.
    bool matches(const char *stored) const {
        if (!stored) return false;
        for (size_t i = 0; i < length_; ++i) {
            char want = folded_ ? text_[i] : ascii_upper(text_[i]);
            if (ascii_upper(stored[i]) != want) return false; // a NUL stops here too
        }
        return stored[length_] == '\0';
    }

  private:
    char local_[128];
    const char *text_;
    size_t length_;
    bool folded_ = false;
};

// ---- The index of a large set ---------------------------------------------
//
// A list made here is a SetList: the List, a tag that tells it from a list
// ListAppend made, and, once the set has more than small_set attributes,
// an open-addressing index from keys to items, a block in the set's pool.
// Each entry carries the item's place in the list as a sequence number, so
// that the first (or last) of several attributes with one key is found.
// The index also remembers the list as it last saw it: a list changed
// behind the library's back (ListDelete or ListAppend by a driver) no
// longer matches, and the index is then ignored by look-ups and dropped
// (and rebuilt, for a large set) by the next edit.  The index is only ever
// a short cut: when there is no memory for it the set is walked.

struct IndexSlot {
    ListItem *item; // null: empty; &removed_slot: a removed entry
    uint32_t hash;
    uint32_t sequence;
};

// Only its address is used: it marks a removed entry, and is never read or
// written.
ListItem removed_slot;

constexpr uint64_t set_list_tag = 0x51425345544c4953ull;

struct SetList {
    List list; // first: the set's pairs point here
    uint64_t tag;
    MemHandle *pool;  // where the index lives
    IndexSlot *slots; // null: no index
    size_t mask;      // capacity - 1
    size_t used;      // entries and removed entries
    uint32_t next_sequence;
    // The list as the index last saw it.
    ListItem *first, *last;
    void *last_data;
    int32_t count;
};

// The set's list when it was made here, else null.  Lists live in pools, so
// the block header before the list tells its size; one ListAppend made is
// too small to hold the tag.
SetList *set_list_of(const AttributeSet *set) {
    if (!set->pairs) return nullptr;
    const MemBlock *block;
    static_assert(sizeof(void *) == qbsupp::block_header_size);
    std::memcpy(&block, reinterpret_cast<const char *>(set->pairs) - qbsupp::block_header_size,
                qbsupp::block_header_size);
    if (block->size < sizeof(SetList)) return nullptr;
    auto *list = reinterpret_cast<SetList *>(set->pairs);
    return list->tag == set_list_tag ? list : nullptr;
}

void note_list(SetList *s) {
    s->first = s->list.first;
    s->last = s->list.last;
    s->last_data = s->list.last ? s->list.last->data : nullptr;
    s->count = s->list.count;
}

bool index_current(const SetList *s) {
    return s->slots && s->first == s->list.first && s->last == s->list.last &&
           s->last_data == (s->list.last ? s->list.last->data : nullptr) &&
           s->count == s->list.count;
}

void drop_index(SetList *s) {
    qb_mem_free(s->pool, s->slots);
    s->slots = nullptr;
}

void index_put(SetList *s, ListItem *item, uint32_t hash, uint32_t sequence) {
    size_t i = hash & s->mask;
    while (s->slots[i].item && s->slots[i].item != &removed_slot)
        i = (i + 1) & s->mask;
    if (!s->slots[i].item) ++s->used;
    s->slots[i] = {item, hash, sequence};
}

// Builds the index afresh from the list, with room to grow; false (and no
// index) when memory ran out.
bool index_rebuild(SetList *s) {
    drop_index(s);
    size_t capacity = 64;
    while (capacity < 4 * static_cast<size_t>(s->list.count))
        capacity *= 2;
    auto *slots = static_cast<IndexSlot *>(qb_mem_alloc(s->pool, capacity * sizeof(IndexSlot)));
    if (!slots) return false;
    for (size_t i = 0; i < capacity; ++i)
        slots[i] = {nullptr, 0, 0};
    s->slots = slots;
    s->mask = capacity - 1;
    s->used = 0;
    s->next_sequence = 0;
    for (ListItem *item = s->list.first; item; item = item->next)
        if (const AttributePair *pair = pair_of(item); pair && pair->key)
            index_put(s, item, hash_nocase(pair->key), s->next_sequence++);
    note_list(s);
    return true;
}

// Enters an item linked since the index last saw the list (or renamed) with
// the sequence number given; rebuilds when the table is three quarters full.
void index_enter(SetList *s, ListItem *item, uint32_t sequence) {
    const AttributePair *pair = pair_of(item);
    if (4 * (s->used + 1) > 3 * (s->mask + 1) || s->next_sequence == UINT32_MAX) {
        index_rebuild(s);
        return;
    }
    if (pair && pair->key) index_put(s, item, hash_nocase(pair->key), sequence);
    note_list(s);
}

// Removes the entry of an item (under its current key); returns its
// sequence number.
uint32_t index_remove(SetList *s, ListItem *item) {
    const AttributePair *pair = pair_of(item);
    if (!pair || !pair->key) return s->next_sequence++;
    for (size_t i = hash_nocase(pair->key) & s->mask; s->slots[i].item; i = (i + 1) & s->mask)
        if (s->slots[i].item == item) {
            s->slots[i].item = &removed_slot;
            return s->slots[i].sequence;
        }
    return s->next_sequence++;
}

// The first (or last) attribute with the key, through the index.
ListItem *index_find(const SetList *s, const char *key, bool last) {
    size_t length = std::strlen(key);
    FoldedKey folded(key, length);
    uint32_t hash = hash_nocase({key, length});
    ListItem *found = nullptr;
    uint32_t best = 0;
    for (size_t i = hash & s->mask; s->slots[i].item; i = (i + 1) & s->mask) {
        const IndexSlot &slot = s->slots[i];
        if (slot.item == &removed_slot || slot.hash != hash) continue;
        const AttributePair *pair = pair_of(slot.item);
        if (!pair || !folded.matches(pair->key)) continue;
        if (!found || (last ? slot.sequence > best : slot.sequence < best)) {
            found = slot.item;
            best = slot.sequence;
        }
    }
    return found;
}

// The set's index when it is up to date, else null.
const SetList *usable_index(const AttributeSet *set) {
    if (static_cast<size_t>(set->count) <= small_set) return nullptr;
    const SetList *s = set_list_of(set);
    return s && index_current(s) ? s : nullptr;
}

// The index of a set that an edit is about to change, or null.  An index
// that no longer matches the list is dropped here, never kept: edits that
// left it out could bring the list back to the shape it remembers (a block
// freed behind its back is the next one the node cache hands out).
SetList *index_to_keep(AttributeSet *set) {
    SetList *s = set ? set_list_of(set) : nullptr;
    if (!s || !s->slots) return nullptr;
    if (index_current(s)) return s;
    drop_index(s);
    return nullptr;
}

// Before an edit: drops an index that no longer matches and gives a large
// set a fresh one.
void refresh_index(AttributeSet *set) {
    SetList *s = index_to_keep(set) ? nullptr : (set ? set_list_of(set) : nullptr);
    if (s && static_cast<size_t>(set->count) > small_set) index_rebuild(s);
}

// The attribute's block when the library made it, else null.
PairBlock *block_of(ListItem *item) {
    auto *block = reinterpret_cast<PairBlock *>(item);
    return item->data == static_cast<void *>(&block->pair) ? block : nullptr;
}

const char *inline_key(const PairBlock *block) {
    return reinterpret_cast<const char *>(block + 1);
}

const char *inline_value(const PairBlock *block) {
    const char *key = inline_key(block);
    return key + std::strlen(key) + 1;
}

// Frees a key or value that is a block of its own; inline texts go with
// their attribute.
void drop_text(ListItem *item, const char *text, bool is_key, MemHandle *pool) {
    if (!text) return;
    if (const PairBlock *block = block_of(item))
        if (text == (is_key ? inline_key(block) : inline_value(block))) return;
    qb_mem_free(pool, const_cast<char *>(text));
}

// Unlinks the attribute and frees it with its texts.
void free_attribute(AttributeSet *set, ListItem *item, MemHandle *pool) {
    SetList *kept = index_to_keep(set);
    if (kept) index_remove(kept, item);
    if (AttributePair *pair = pair_of(item)) {
        drop_text(item, pair->key, true, pool);
        drop_text(item, pair->value, false, pool);
        if (!block_of(item)) qb_mem_free(pool, pair);
    }
    ListDelete(set->pairs, item, pool); // frees the item, and a block made here whole
    if (kept) note_list(kept);
}

// Frees every attribute and the list, leaving the set empty.
void release_pairs(AttributeSet *set, MemHandle *pool) {
    if (SetList *s = set_list_of(set)) drop_index(s);
    if (set->pairs) {
        for (ListItem *item = set->pairs->first; item;) {
            ListItem *next = item->next;
            free_attribute(set, item, pool);
            item = next;
        }
        qb_mem_free(pool, set->pairs);
    }
    set->count = 0;
    set->pairs = nullptr;
}

// Writes a span's text at `to`: upper-cased for a key, each "}}" made one
// "}" inside braces.  Returns the end of what was written (no NUL added).
char *put_span(char *to, Span span, bool upper) {
    for (size_t i = 0; i < span.length; ++i) {
        char c = span.begin[i];
        *to++ = upper ? ascii_upper(c) : c;
        if (span.braced && c == '}') ++i; // the second of "}}"
    }
    return to;
}

// A NUL-terminated copy of a value span in a block of its own.
char *copy_value(Span value, MemHandle *pool) {
    auto *copy = static_cast<char *>(qb_mem_alloc(pool, value.length + 1));
    if (copy) *put_span(copy, value, false) = '\0';
    return copy;
}

// Makes the set's list record when it has none.
bool ensure_list(AttributeSet *set, MemHandle *pool) {
    if (set->pairs) return true;
    auto *s = static_cast<SetList *>(qb_mem_alloc_node(pool, sizeof(SetList), NODE_ATTRIBUTE_LIST));
    if (!s) return false;
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->tag = set_list_tag;
    s->pool = pool;
    set->pairs = &s->list;
    return true;
}

// Appends a new attribute (key upper-cased) in one block.  Returns its item,
// or null when memory ran out (the set unchanged).  A parse, which fills a
// new list, passes index false and makes the index once at the end.
ListItem *add_attribute(AttributeSet *set, Span key, Span value, MemHandle *pool,
                        bool index = true) {
    if (!ensure_list(set, pool)) return nullptr;
    size_t bytes = sizeof(PairBlock) + key.length + 1 + value.length + 1;
    auto *block = static_cast<PairBlock *>(
        bytes <= QB_ATTRIBUTE_NODE_SIZE
            ? qb_mem_alloc_node(pool, QB_ATTRIBUTE_NODE_SIZE, NODE_ATTRIBUTE)
            : qb_mem_alloc(pool, bytes));
    if (!block) return nullptr;
    char *text = reinterpret_cast<char *>(block + 1);
    block->pair.key = text;
    text = put_span(text, key, true);
    *text++ = '\0';
    block->pair.value = text;
    *put_span(text, value, false) = '\0';
    SetList *kept = index ? index_to_keep(set) : nullptr;
    List *list = set->pairs;
    ListItem *item = &block->item;
    item->data = &block->pair;
    item->next = nullptr;
    item->prior = list->last;
    if (list->last)
        list->last->next = item;
    else
        list->first = item;
    list->last = item;
    ++list->count;
    ++set->count;
    if (kept)
        index_enter(kept, item, kept->next_sequence++);
    else if (index)
        refresh_index(set); // makes the index once the set is large
    return item;
}

ListItem *find_first(const AttributeSet *set, const char *key) {
    if (!key) return nullptr;
    ListItem *item = first_item(set);
    if (!item) return nullptr;
    if (const SetList *s = usable_index(set)) return index_find(s, key, false);
    FoldedKey folded(key, std::strlen(key));
    for (; item; item = item->next) {
        const AttributePair *pair = pair_of(item);
        if (pair && folded.matches(pair->key)) return item;
    }
    return nullptr;
}

ListItem *find_last(const AttributeSet *set, const char *key) {
    if (!key || !first_item(set)) return nullptr;
    if (const SetList *s = usable_index(set)) return index_find(s, key, true);
    FoldedKey folded(key, std::strlen(key));
    for (ListItem *item = set->pairs->last; item; item = item->prior) {
        const AttributePair *pair = pair_of(item);
        if (pair && folded.matches(pair->key)) return item;
    }
    return nullptr;
}

bool equal_nocase(const char *a, const char *b) {
    return a && b && qbsupp::text::ascii_casecmp(a, b) == 0;
}

bool starts_with_nocase(const char *text, const char *prefix) {
    return qbsupp::text::ascii_ncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

// Keys whose values are braced whatever they hold.
bool is_brace_key(const char *key) {
    return equal_nocase(key, "DRIVER") || starts_with_nocase(key, "SQITARGET") ||
           starts_with_nocase(key, "REMOTESTRING");
}

// A key that a connection string can carry: the key runs to the first "="
// and the item to the next ";".
bool key_is_writable(const char *key) {
    return key && !std::strpbrk(key, "=;");
}

bool same_key(std::string_view a, std::string_view b) {
    return qbsupp::text::ascii_equal_nocase(a.data(), a.size(), b.data(), b.size());
}

// A growable array of plain values in the general allocator, freed with
// its owner.
template <class T> class Scratch {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    Scratch() = default;
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch() { qbsupp::sys_free(data_); }

    // Room for at least n values, the old ones kept; false when memory ran
    // out (the array unchanged).
    bool reserve(size_t n) {
        if (n <= capacity_) return true;
        if (n > SIZE_MAX / sizeof(T)) return false;
        void *grown = qbsupp::sys_realloc(data_, n * sizeof(T));
        if (!grown) return false;
        data_ = static_cast<T *>(grown);
        capacity_ = n;
        return true;
    }
    T *data() { return data_; }
    T &operator[](size_t i) { return data_[i]; }
    const T &operator[](size_t i) const { return data_[i]; }
    size_t capacity() const { return capacity_; }

  private:
    T *data_ = nullptr;
    size_t capacity_ = 0;
};

// Up to N values on the stack, more in a Scratch array.
template <class T, size_t N> class SmallVector {
  public:
    bool push_back(const T &value) {
        if (size_ == N) {
            if (!heap_.reserve(2 * N)) return false;
            std::memcpy(heap_.data(), local_, sizeof local_);
        } else if (size_ > N && size_ == heap_.capacity() && !heap_.reserve(2 * size_)) {
            return false;
        }
        (size_ < N ? local_[size_] : heap_[size_]) = value;
        ++size_;
        return true;
    }
    size_t size() const { return size_; }
    T &operator[](size_t i) { return size_ <= N ? local_[i] : heap_[i]; }

  private:
    T local_[N];
    Scratch<T> heap_;
    size_t size_ = 0;
};

// An open-addressing hash index from keys (compared without regard to
// ASCII case) to entry numbers; key_of(entry) gives an entry's key.  Made
// with room for every entry it will hold, so it never grows.
template <class KeyOf> class KeyIndex {
  public:
    explicit KeyIndex(KeyOf key_of) : key_of_(key_of) {}

    bool reserve(size_t entries) {
        size_t capacity = 32;
        while (capacity < 2 * entries)
            capacity *= 2;
        if (!slots_.reserve(capacity)) return false;
        for (size_t i = 0; i < capacity; ++i)
            slots_[i] = {0, -1};
        mask_ = capacity - 1;
        return true;
    }

    // The entry held under the key, or -1.
    int32_t find(std::string_view key) const {
        uint32_t hash = hash_nocase(key);
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot &slot = slots_[i];
            if (slot.entry < 0) return -1;
            if (slot.hash == hash && same_key(key_of_(slot.entry), key)) return slot.entry;
        }
    }

    // The entry already held under the key, or -1 after adding `entry`.
    int32_t find_or_add(std::string_view key, int32_t entry) {
        uint32_t hash = hash_nocase(key);
        for (size_t i = hash & mask_;; i = (i + 1) & mask_) {
            Slot &slot = slots_[i];
            if (slot.entry < 0) {
                slot = {hash, entry};
                return -1;
            }
            if (slot.hash == hash && same_key(key_of_(slot.entry), key)) return slot.entry;
        }
    }

  private:
    struct Slot {
        uint32_t hash;
        int32_t entry; // -1: empty
    };
    KeyOf key_of_;
    Scratch<Slot> slots_;
    size_t mask_ = 0;
};

// One item of the text.
struct Item {
    Span key;
    Span value;
    int32_t value_from; // the item whose value this attribute takes; -1: a repeat, dropped
};

std::string_view view(Span span) {
    return {span.begin, span.length};
}

// Gives each key's first item the value of its last and marks the others.
// False when memory ran out.
template <class Items> bool resolve_repeats(Items &items) {
    size_t n = items.size();
    if (n <= small_set) {
        for (size_t j = 0; j < n; ++j) {
            items[j].value_from = static_cast<int32_t>(j);
            for (size_t i = 0; i < j; ++i)
                if (items[i].value_from >= 0 && same_key(view(items[i].key), view(items[j].key))) {
                    items[i].value_from = static_cast<int32_t>(j);
                    items[j].value_from = -1;
                    break;
                }
        }
        return true;
    }
    auto key_of = [&items](int32_t i) { return view(items[static_cast<size_t>(i)].key); };
    KeyIndex<decltype(key_of)> first(key_of);
    if (n > INT32_MAX || !first.reserve(n)) return false;
    for (size_t j = 0; j < n; ++j) {
        int32_t earlier = first.find_or_add(view(items[j].key), static_cast<int32_t>(j));
        items[j].value_from = earlier < 0 ? static_cast<int32_t>(j) : -1;
        if (earlier >= 0) items[static_cast<size_t>(earlier)].value_from = static_cast<int32_t>(j);
    }
    return true;
}

// The parser's cursor over the caller's text.
struct Cursor {
    const char *at;
    const char *end;
};

// Reads the key of the next item: false when the item has no "=" (which
// ends the parse) or the text is used up.
bool get_attr(Cursor &cursor, Span &key) {
    const char *p = cursor.at;
    while (p < cursor.end && *p != '=' && *p != ';')
        ++p;
    if (p == cursor.end || *p != '=') return false;
    key = {cursor.at, static_cast<size_t>(p - cursor.at)};
    cursor.at = p + 1;
    return true;
}

// Reads the value after the "=" and moves past the item's ";".  A braced
// value runs to the "}" that is not doubled; a missing "}" takes the rest of
// the text, and anything between the closing "}" and the next ";" is
// dropped.
Span get_pair(Cursor &cursor) {
    const char *p = cursor.at;
    Span value{p, 0};
    if (p < cursor.end && *p == '{') {
        value = {++p, 0, true};
        while (p < cursor.end && (*p != '}' || (p + 1 < cursor.end && p[1] == '}')))
            p += *p == '}' ? 2 : 1;
        value.length = static_cast<size_t>(p - value.begin);
    } else {
        while (p < cursor.end && *p != ';')
            ++p;
        value.length = static_cast<size_t>(p - value.begin);
    }
    while (p < cursor.end && *p != ';')
        ++p;
    cursor.at = p < cursor.end ? p + 1 : p;
    return value;
}

bool span_is(Span key, const char *name) {
    return qbsupp::text::ascii_equal_nocase(key.begin, key.length, name, std::strlen(name));
}

int32_t parse_items(AttributeSet *set, MemHandle *pool, const char *text, size_t n, int32_t flags) {
    SmallVector<Item, small_set> items;
    Cursor cursor{text, text + n};
    bool named = false; // DSN, DRIVER or FILEDSN given
    Span key;
    while (cursor.at < cursor.end && get_attr(cursor, key)) {
        named = named || span_is(key, "DSN") || span_is(key, "DRIVER") || span_is(key, "FILEDSN");
        if (!items.push_back({key, get_pair(cursor), 0})) return -1;
    }
    if (!named && !(flags & QB_CONNSTR_NO_DEFAULT_DSN) &&
        !items.push_back({{"DSN", 3}, {"DEFAULT", 7}, 0}))
        return -1;
    if (!resolve_repeats(items)) return -1;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].value_from < 0) continue;
        if (!add_attribute(set, items[i].key, items[static_cast<size_t>(items[i].value_from)].value,
                           pool, false))
            return -1;
    }
    refresh_index(set);
    return 0;
}

// Length of key=value (braced as the rules say), without separator.
size_t item_length(const AttributePair *pair, bool &braced) {
    const char *value = pair->value ? pair->value : "";
    size_t n = std::strlen(value);
    braced = is_brace_key(pair->key) || std::strpbrk(value, ";{}") ||
             (n > 0 && (ascii_space(value[0]) || ascii_space(value[n - 1])));
    size_t length = std::strlen(pair->key) + 1 + n;
    if (braced) {
        length += 2;
        for (const char *p = value; *p; ++p)
            length += *p == '}';
    }
    return length;
}

void write_item(char *to, const AttributePair *pair, bool braced) {
    const char *value = pair->value ? pair->value : "";
    size_t k = std::strlen(pair->key);
    std::memcpy(to, pair->key, k);
    to += k;
    *to++ = '=';
    if (!braced) {
        // NOLINTNEXTLINE(bugprone-not-null-terminated-result): the caller ends the item
        std::memcpy(to, value, std::strlen(value));
        return;
    }
    *to++ = '{';
    for (const char *p = value; *p; ++p) {
        *to++ = *p;
        if (*p == '}') *to++ = '}';
    }
    *to = '}';
}

enum class Form { completed, every_but_odbcdm, config };

// Writes the items of the form that fit into out (room bytes, room 0: none
// are written), in order, stopping at the first that does not, and ends
// the text (a config list with its final NUL).  Returns the length of the
// whole form: every byte but the final NUL.
size_t generate(const AttributeSet *set, char *out, size_t room, Form form) {
    size_t used = 0, full = 0;
    bool cut = false;
    const bool has_dsn = form == Form::completed && find_first(set, "DSN");
    for (ListItem *item = first_item(set); item; item = item->next) {
        const AttributePair *pair = pair_of(item);
        if (!pair || !key_is_writable(pair->key)) continue;
        if (form == Form::every_but_odbcdm && equal_nocase(pair->key, "ODBCDM")) continue;
        if (form == Form::completed && (equal_nocase(pair->key, "DESCRIPTION") ||
                                        (has_dsn && equal_nocase(pair->key, "DRIVER"))))
            continue;
        bool braced;
        size_t length = item_length(pair, braced) + 1; // and ";" or its NUL
        full += length;
        // The text's NUL, or the list's final NUL, must fit after the item.
        if (cut || length >= room - used) {
            cut = true;
            continue;
        }
        write_item(out + used, pair, braced);
        used += length;
        out[used - 1] = form == Form::config ? '\0' : ';';
    }
    if (form == Form::config) {
        if (room >= 2) {
            out[used] = '\0';
            if (used == 0) out[1] = '\0'; // an empty list is two NULs
        }
        return full ? full : 1;
    }
    if (room >= 1) out[used] = '\0';
    return full;
}

// The sized forms' result: the full length reported, 0 when it fitted.
int32_t report(size_t full, int32_t size, int32_t *length) {
    if (length) *length = full > INT32_MAX ? INT32_MAX : static_cast<int32_t>(full);
    return size > 0 && full < static_cast<size_t>(size) ? 0 : 1;
}

} // namespace

AttributeSet *init_con_str(AttributeSet *set) {
    if (set) {
        set->count = 0;
        set->pairs = nullptr;
    }
    return set;
}

int32_t parse_connection_string(AttributeSet *set, MemHandle *pool, const char *text,
                                int32_t length, int32_t flags) {
    if (!set) return -1;
    init_con_str(set);
    size_t n;
    if (length == SQL_NTS)
        n = text ? std::strlen(text) : 0;
    else if (length < 0 || (!text && length > 0))
        return -1;
    else
        n = text ? strnlen(text, static_cast<size_t>(length)) : 0;
    if (n == 0 || (n == 1 && text[0] == ';'))
        return 0; // the empty string, and ";" alone, are the empty set
    int32_t rc = parse_items(set, pool, text, n, flags);
    if (rc != 0) release_pairs(set, pool);
    return rc;
}

int32_t append_pair(AttributeSet *set, const char *key, const char *value, MemHandle *pool) {
    if (!value) return 1;
    if (!set || !key_is_writable(key)) return -1;
    refresh_index(set);
    Span k{key, std::strlen(key)}, v{value, std::strlen(value)};
    if (ListItem *item = find_first(set, key)) {
        char *copy = copy_value(v, pool);
        if (!copy) return -1;
        AttributePair *pair = pair_of(item);
        drop_text(item, pair->value, false, pool);
        pair->value = copy;
        return 0;
    }
    return add_attribute(set, k, v, pool) ? 0 : -1;
}

const char *get_attribute_value(const AttributeSet *set, const char *key) {
    ListItem *item = find_first(set, key);
    if (!item) return nullptr;
    const char *value = pair_of(item)->value;
    return value ? value : "";
}

namespace {

// Gives one attribute of dst src's value.
bool take_value(ListItem *target, const char *value, MemHandle *pool) {
    char *copy = string_duplicate(value, pool);
    if (!copy) return false;
    AttributePair *pair = pair_of(target);
    drop_text(target, pair->value, false, pool);
    pair->value = copy;
    return true;
}

int32_t merge(AttributeSet *dst, const AttributeSet *src, MemHandle *pool) {
    // Large sets: dst's attributes (and those added on the way) are entries
    // of an index, entries with one key chained through same_key_next.
    size_t room = static_cast<size_t>(ListCount(first_item(dst) ? dst->pairs : nullptr)) +
                  static_cast<size_t>(ListCount(src->pairs));
    const bool indexed = room > small_set;
    struct Entry {
        ListItem *item;
    };
    Scratch<Entry> entries;
    Scratch<int32_t> same_key_next;
    size_t entry_count = 0;
    auto key_of = [&entries](int32_t e) {
        return std::string_view(pair_of(entries[static_cast<size_t>(e)].item)->key);
    };
    KeyIndex<decltype(key_of)> index(key_of);
    auto enter = [&](ListItem *item) {
        auto e = static_cast<int32_t>(entry_count++);
        entries[static_cast<size_t>(e)] = {item};
        same_key_next[static_cast<size_t>(e)] = -1;
        int32_t head = index.find_or_add(pair_of(item)->key, e);
        if (head >= 0) {
            same_key_next[static_cast<size_t>(e)] = same_key_next[static_cast<size_t>(head)];
            same_key_next[static_cast<size_t>(head)] = e;
        }
    };
    if (indexed) {
        if (room > INT32_MAX || !entries.reserve(room) || !same_key_next.reserve(room) ||
            !index.reserve(room))
            return -1;
        for (ListItem *to = first_item(dst); to && entry_count < room; to = to->next)
            if (const AttributePair *target = pair_of(to); target && target->key) enter(to);
    }
    for (ListItem *from = first_item(src); from; from = from->next) {
        const AttributePair *source = pair_of(from);
        if (!source || !source->key) continue;
        const char *value = source->value ? source->value : "";
        bool found = false;
        if (indexed) {
            int32_t e = index.find(source->key);
            found = e >= 0;
            for (; e >= 0; e = same_key_next[static_cast<size_t>(e)])
                if (!take_value(entries[static_cast<size_t>(e)].item, value, pool)) return -1;
        } else {
            FoldedKey folded(source->key, std::strlen(source->key));
            for (ListItem *to = first_item(dst); to; to = to->next) {
                const AttributePair *target = pair_of(to);
                if (!target || !folded.matches(target->key)) continue;
                found = true;
                if (!take_value(to, value, pool)) return -1;
            }
        }
        if (found || !key_is_writable(source->key)) continue;
        ListItem *added = add_attribute(dst, {source->key, std::strlen(source->key)},
                                        {value, std::strlen(value)}, pool);
        if (!added) return -1;
        if (indexed && entry_count < room) enter(added);
    }
    return 0;
}

} // namespace

int32_t merge_connection_string(AttributeSet *dst, const AttributeSet *src, MemHandle *pool) {
    if (!dst || !src || dst == src || src->count == 0) return 0;
    return merge(dst, src, pool);
}

char *modify_connection_string(AttributeSet *set, const char *key, const char *value,
                               MemHandle *pool) {
    refresh_index(set);
    ListItem *item = value ? find_first(set, key) : nullptr;
    if (!item) return nullptr;
    char *copy = string_duplicate(value, pool);
    if (!copy) return nullptr;
    AttributePair *pair = pair_of(item);
    drop_text(item, pair->value, false, pool);
    pair->value = copy;
    return copy;
}

namespace {

int32_t rename(AttributeSet *set, ListItem *item, const char *new_key, MemHandle *pool) {
    char *copy = string_duplicate(new_key, pool);
    if (!copy) return -1;
    SetList *kept = index_to_keep(set);
    uint32_t place = kept ? index_remove(kept, item) : 0; // under the old key
    AttributePair *pair = pair_of(item);
    drop_text(item, pair->key, true, pool);
    pair->key = copy;
    if (kept) index_enter(kept, item, place);
    return 0;
}

} // namespace

int32_t change_connection_string(AttributeSet *set, const char *key, const char *new_key,
                                 MemHandle *pool) {
    if (!key_is_writable(new_key) || !*new_key) return -1;
    refresh_index(set);
    ListItem *item = find_first(set, key);
    return item ? rename(set, item, new_key, pool) : 1;
}

int32_t replace_connection_string(AttributeSet *set, const char *old_key, const char *new_key,
                                  MemHandle *pool) {
    if (!set || set->count == 0 || !old_key || !*old_key || !new_key || !*new_key) return 1;
    if (!key_is_writable(new_key)) return -1;
    refresh_index(set);
    if (find_first(set, new_key)) return 1;
    ListItem *item = find_last(set, old_key);
    return item ? rename(set, item, new_key, pool) : 1;
}

int32_t delete_connection_string(AttributeSet *set, const char *key, MemHandle *pool) {
    if (!key || !*key) return 1;
    refresh_index(set);
    ListItem *item = find_first(set, key);
    if (!item) return 1;
    free_attribute(set, item, pool);
    --set->count;
    return 0;
}

char *generate_connection_string(const AttributeSet *set, char *out, int32_t size) {
    if (!out || size < 1) return nullptr;
    generate(set, out, static_cast<size_t>(size), Form::completed);
    return out;
}

char *generate_connection_string_ex_n(const AttributeSet *set, char *out, int32_t size) {
    if (!out || size < 1) return nullptr;
    generate(set, out, static_cast<size_t>(size), Form::every_but_odbcdm);
    return out;
}

char *generate_connection_string_ex(const AttributeSet *set, char *out) {
    return generate_connection_string_ex_n(set, out, INT32_MAX);
}

char *generate_connection_string_config(const AttributeSet *set, char *out, int32_t size) {
    if (!out || size < 2) return nullptr;
    generate(set, out, static_cast<size_t>(size), Form::config);
    return out;
}

int32_t generate_connection_string_len(const AttributeSet *set, char *out, int32_t size,
                                       int32_t *length) {
    size_t room = out && size > 0 ? static_cast<size_t>(size) : 0;
    return report(generate(set, out, room, Form::completed), size, length);
}

int32_t generate_connection_string_ex_len(const AttributeSet *set, char *out, int32_t size,
                                          int32_t *length) {
    size_t room = out && size > 0 ? static_cast<size_t>(size) : 0;
    return report(generate(set, out, room, Form::every_but_odbcdm), size, length);
}

int32_t generate_connection_string_config_len(const AttributeSet *set, char *out, int32_t size,
                                              int32_t *length) {
    size_t room = out && size > 1 ? static_cast<size_t>(size) : 0;
    return report(generate(set, out, room, Form::config), size, length);
}
