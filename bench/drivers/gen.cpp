// The driver benchmark's data: a fact table of mixed types and a
// dimension table, as CSV files with a header row.
//
//   qbbench_gen facts ROWS SEED FILE   id, cat, amount, score, person, born, seen, note
//   qbbench_gen dim FILE               cat, label (1,000 rows)
//
// The rows depend only on the seed, so every run and every peer sees the
// same data.  Fact columns: id 1..ROWS; cat 0..99; amount NUMERIC(10,2);
// score a DOUBLE written in its shortest round-trip form; person a
// VARCHAR(64) with commas, quotes and non-ASCII letters; born a DATE; seen
// a TIMESTAMP; note a nullable VARCHAR(200) (an empty unquoted field is
// NULL, "" an empty string; now and then a line break inside quotes).
// The file is written beside its final name and renamed into place, so an
// interrupted run never leaves a short file under the real name.
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Names: no word starts with "An", so a LIKE '%an%' matches the same rows
// whether a peer compares letter case or not.
constexpr const char *first_names[] = {
    "Olivia", "Liam", "Zoë",      "José",  "Łukasz", "Björn", "Mei",    "Noah",
    "Sofía",  "Yuki", "Jean-Luc", "Émile", "Chloé",  "Ravi",  "Ingrid", "Dmitri",
};
constexpr const char *last_names[] = {
    "Smith",   "Müller",  "O'Brien", "Nguyen",     "Tanaka", "García", "Kowalski", "Van Dyke",
    "D'Souza", "Ivanova", "Hansen",  "Østergaard", "Dubois", "Silva",  "Kim",      "東京",
};
constexpr const char *nicknames[] = {"Ace", "Red", "Doc", "Bee"};
constexpr const char *labels[] = {"hardware", "garden", "books", "toys",
                                  "food",     "tools",  "music", "sport"};

// splitmix64: small, fast and good enough for test data.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }
};

// Output through one large buffer; every write is checked.
class Out {
  public:
    explicit Out(FILE *file) : file_(file) {}
    void put(char c) {
        if (used_ == sizeof buffer_) flush();
        buffer_[used_++] = c;
    }
    void put(const char *text, size_t length) {
        if (used_ + length > sizeof buffer_) flush();
        memcpy(buffer_ + used_, text, length);
        used_ += length;
    }
    void put(const char *text) { put(text, strlen(text)); }
    void put_int(int64_t value) {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        (void)ec;
        put(digits, static_cast<size_t>(end - digits));
    }
    // Zero-padded to `width` digits (value >= 0).
    void put_padded(int64_t value, int width) {
        char digits[24];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        (void)ec;
        for (int n = static_cast<int>(end - digits); n < width; ++n)
            put('0');
        put(digits, static_cast<size_t>(end - digits));
    }
    void put_double(double value) {
        char digits[32];
        auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
        (void)ec;
        put(digits, static_cast<size_t>(end - digits));
    }
    // A field, quoted when it holds a delimiter, a quote or a line break.
    void put_field(const std::string &text) {
        if (text.find_first_of(",\"\r\n") == std::string::npos) {
            put(text.data(), text.size());
            return;
        }
        put('"');
        for (char c : text) {
            if (c == '"') put('"');
            put(c);
        }
        put('"');
    }
    void flush() {
        if (used_ != 0 && fwrite(buffer_, 1, used_, file_) != used_) {
            perror("qbbench_gen: write");
            exit(1);
        }
        used_ = 0;
    }

  private:
    FILE *file_;
    size_t used_ = 0;
    char buffer_[1 << 20];
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civil_from_days(int64_t days, int &year, int &month, int &day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

void put_date(Out &out, int64_t days) {
    int year, month, day;
    civil_from_days(days, year, month, day);
    out.put_padded(year, 4);
    out.put('-');
    out.put_padded(month, 2);
    out.put('-');
    out.put_padded(day, 2);
}

constexpr int64_t days_1940 = -10957; // 1940-01-01
constexpr int64_t days_2000 = 10957;  // 2000-01-01

void write_facts(Out &out, int64_t rows, uint64_t seed) {
    Random random{seed};
    std::string person, note;
    out.put("id,cat,amount,score,person,born,seen,note\n");
    for (int64_t id = 1; id <= rows; ++id) {
        out.put_int(id);
        out.put(',');
        out.put_int(static_cast<int64_t>(random.below(100)));
        out.put(',');
        // amount: -10000.00 .. 89999.99
        const int64_t cents = static_cast<int64_t>(random.below(10000000)) - 1000000;
        if (cents < 0) out.put('-');
        const int64_t magnitude = cents < 0 ? -cents : cents;
        out.put_int(magnitude / 100);
        out.put('.');
        out.put_padded(magnitude % 100, 2);
        out.put(',');
        out.put_double(static_cast<double>(random.next() >> 11) * 0x1p-53 * 2000.0 - 1000.0);
        out.put(',');

        const char *first = first_names[random.below(std::size(first_names))];
        const char *last = last_names[random.below(std::size(last_names))];
        switch (random.below(10)) {
        case 0: // "Smith, Olivia"
            person.assign(last).append(", ").append(first);
            break;
        case 1: // Olivia "Ace" Smith
            person.assign(first).append(" \"").append(nicknames[random.below(4)]).append("\" ");
            person.append(last);
            break;
        default:
            person.assign(first).append(" ").append(last);
        }
        out.put_field(person);
        out.put(',');

        put_date(out, days_1940 + static_cast<int64_t>(random.below(24000)));
        out.put(',');
        const int64_t second = static_cast<int64_t>(random.below(25LL * 365 * 86400));
        put_date(out, days_2000 + second / 86400);
        out.put(' ');
        out.put_padded(second % 86400 / 3600, 2);
        out.put(':');
        out.put_padded(second % 3600 / 60, 2);
        out.put(':');
        out.put_padded(second % 60, 2);
        out.put(',');

        const uint64_t kind = random.below(1000);
        if (kind < 300) {
            // NULL: nothing
        } else if (kind < 350) {
            out.put("\"\"");
        } else if (kind < 352) {
            note.assign("first line\nsecond line ").append(std::to_string(id));
            out.put_field(note);
        } else if (kind < 400) {
            note.assign("late, \"rush\" order ").append(std::to_string(id % 977));
            out.put_field(note);
        } else {
            out.put("note ");
            out.put_int(static_cast<int64_t>(random.below(100000)));
        }
        out.put('\n');
    }
}

void write_dim(Out &out) {
    out.put("cat,label\n");
    for (int cat = 0; cat < 1000; ++cat) {
        out.put_int(cat);
        out.put(',');
        out.put(labels[cat % std::size(labels)]);
        out.put(' ');
        out.put_int(cat);
        out.put('\n');
    }
}

int usage() {
    fprintf(stderr, "usage: qbbench_gen facts ROWS SEED FILE | qbbench_gen dim FILE\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) return usage();
    const std::string kind = argv[1];
    int64_t rows = 0;
    uint64_t seed = 0;
    const char *path = nullptr;
    if (kind == "facts" && argc == 5) {
        char *end = nullptr;
        errno = 0;
        rows = strtoll(argv[2], &end, 10);
        if (errno != 0 || *end != '\0' || rows < 0) return usage();
        seed = strtoull(argv[3], &end, 10);
        if (*end != '\0') return usage();
        path = argv[4];
    } else if (kind == "dim" && argc == 3) {
        path = argv[2];
    } else {
        return usage();
    }

    const std::string partial = std::string(path) + ".partial";
    FILE *file = fopen(partial.c_str(), "wb");
    if (file == nullptr) {
        fprintf(stderr, "qbbench_gen: %s: %s\n", partial.c_str(), strerror(errno));
        return 1;
    }
    static Out out(file); // the buffer is large: keep it off the stack
    if (kind == "facts")
        write_facts(out, rows, seed);
    else
        write_dim(out);
    out.flush();
    if (fflush(file) != 0 || fsync(fileno(file)) != 0 || fclose(file) != 0) {
        fprintf(stderr, "qbbench_gen: %s: %s\n", partial.c_str(), strerror(errno));
        unlink(partial.c_str());
        return 1;
    }
    if (rename(partial.c_str(), path) != 0) {
        fprintf(stderr, "qbbench_gen: %s: %s\n", path, strerror(errno));
        unlink(partial.c_str());
        return 1;
    }
    return 0;
}
