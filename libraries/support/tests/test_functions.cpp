// The scalar function catalogue: name and id lookups, argument ranges, the
// dispatch, NULL arguments of every function, long arguments that cannot be
// read, and allocation failure in the handlers that make text.
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "internal/functions.h"
#include "qbsupp/longdata.h"
#include "support.h"
#include "support_evaluator.h"

namespace {

using qbsupp::function_count;
using qbsupp::functions;
using qbsupp::scalar_function_count;
using qbsupp::scalar_functions;

std::vector<const ScalarFunctionDef *> all_rows() {
    std::vector<const ScalarFunctionDef *> rows;
    for (const ScalarFunctionDef &row : functions)
        rows.push_back(&row);
    for (const ScalarFunctionDef &row : scalar_functions)
        rows.push_back(&row);
    return rows;
}

std::string lower(const char *name) {
    std::string s = name;
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST(Catalogue, NameLookups) {
    struct Row {
        const char *name;
        int32_t sql92;
        int32_t id;
    } rows[] = {
        {"abs", 0, 0},         {"Abs", 0, 0},
        {"ABS", 0, 0},         {"CHAR", 0, 8}, // not CHAR_LENGTH or CHARACTER_LENGTH
        {"char_length", 0, 9}, {"CHARACTER_LENGTH", 0, 9},
        {"SUBSTRING", 1, -4},  {"SUBSTRING", 0, 60},
        {"substr", 0, 60},     {"upper", 1, -8},
        {"YEAR", 0, 68},       {"WEEKDAY", 0, 20},
        {"TRIM", 0, -99},      {"TRIM", 1, -99},
        {"MID", 1, -99}, // ODBC only
        {"CURDATE", 1, -99},   {"", 0, -99},
        {"AB", 0, -99},        {"ABSX", 0, -99},
        {"ZZZ", 0, -99},       {"A", 0, -99},
        {"\xE9", 0, -99},      {"s\xC4\xB1n", 0, -99},
        {nullptr, 0, -99},
    };
    for (const Row &r : rows)
        EXPECT_EQ(sql92_get_function_id(r.name, r.sql92), r.id)
            << (r.name ? r.name : "(null)") << " sql92=" << r.sql92;
}

// Every row is found by its own name, in either case, in its own catalogue:
// the tables are in the order the binary search needs.
TEST(Catalogue, EveryRowIsFoundByItsName) {
    for (const ScalarFunctionDef &row : functions) {
        EXPECT_EQ(sql92_get_function_id(row.name, 0), row.id) << row.name;
        EXPECT_EQ(sql92_get_function_id(lower(row.name).c_str(), 0), row.id) << row.name;
    }
    for (const ScalarFunctionDef &row : scalar_functions) {
        EXPECT_EQ(sql92_get_function_id(row.name, 1), row.id) << row.name;
        EXPECT_EQ(sql92_get_function_id(lower(row.name).c_str(), 1), row.id) << row.name;
    }
    EXPECT_EQ(function_count, 79);
    EXPECT_EQ(scalar_function_count, 8);
}

TEST(Catalogue, CompareFunctionOrder) {
    struct Row {
        const char *a, *b;
        int expected;
    } rows[] = {
        {"", "", 0},
        {"", "A", -1},
        {"A", "", 1},
        {"CHAR", "CHARACTER_LENGTH", -1},
        {"CHARACTER_LENGTH", "CHAR_LENGTH", -1}, // 'A' below '_'
        {"char_length", "CHAR_LENGTH", 0},
        {"LOG", "LOG10", -1},
        {"Z", "a", 1},
        {"\xE9", "A", -1}, // bytes are signed: non-ASCII sorts first
    };
    for (const Row &r : rows) {
        EXPECT_EQ(qbsupp::compare_function(&r.a, &r.b), r.expected) << r.a << " " << r.b;
        EXPECT_EQ(qbsupp::compare_function(&r.b, &r.a), -r.expected) << r.b << " " << r.a;
    }
}

TEST(Catalogue, IdLookupsAnswerWithTheFirstRowOfTheId) {
    struct Row {
        int32_t id;
        const char *name;
    } rows[] = {
        {QB_FN_SUBSTRING, "MID"},
        {QB_FN_CHAR_LENGTH, "CHARACTER_LENGTH"},
        {QB_FN_SQL92_CHARACTER_LENGTH, "CHARACTER_LENGTH"},
        {QB_FN_CURDATE, "CURDATE"},
        {QB_FN_CURTIME, "CURRENT_TIME"},
        {QB_FN_DAYOFWEEK, "DAYOFWEEK"},
        {QB_FN_LCASE, "LCASE"},
        {QB_FN_UCASE, "UCASE"},
        {QB_FN_SQL92_SUBSTRING, "SUBSTRING"},
        {QB_FN_SQL92_BIT_LENGTH, "BIT_LENGTH"},
        {QB_FN_ABS, "ABS"},
        {QB_FN_VAL, "VAL"},
        {70, nullptr}, // no function has the id,
        {QB_FN_SQL92_TRIM, nullptr},
        {QB_FUNCTION_UNKNOWN, nullptr},
        {72, nullptr},
    };
    for (const Row &r : rows) {
        const char *name = sql92_get_function_name(r.id);
        const ScalarFunctionDef *info = sql92_get_function_info(r.id);
        if (!r.name) {
            EXPECT_EQ(name, nullptr) << r.id;
            EXPECT_EQ(info, nullptr) << r.id;
            continue;
        }
        ASSERT_NE(name, nullptr) << r.id;
        EXPECT_STREQ(name, r.name);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->name, name); // the same row
        EXPECT_EQ(info->id, r.id);
    }
    // MID's row answers for SUBSTRING's id: its length is optional.
    EXPECT_TRUE(sql92_get_function_info(QB_FN_SUBSTRING)->arg_types[2] & FT_OPTIONAL);
}

TEST(Catalogue, ArgumentRanges) {
    struct Row {
        int32_t id, minimum, maximum;
    } rows[] = {
        {sql92_get_function_id("LOCATE", 0), 2, 3},
        {sql92_get_function_id("MID", 0), 2, 3},
        {sql92_get_function_id("SUBSTRING", 0), 2, 3}, // the id is MID's
        {sql92_get_function_id("SUBSTRING", 1), 3, 3}, // the SQL-92 form
        {sql92_get_function_id("CURRENT_TIME", 0), 0, 1},
        {sql92_get_function_id("CURRENT_TIMESTAMP", 0), 0, 1},
        {sql92_get_function_id("RAND", 0), 0, 1},
        {sql92_get_function_id("INSERT", 0), 4, 4},
        {sql92_get_function_id("PI", 0), 0, 0},
        {sql92_get_function_id("NOW", 0), 0, 0},
        {sql92_get_function_id("TIMESTAMPADD", 0), 3, 3},
        {70, 0, 0},
        {QB_FN_SQL92_TRIM, 0, 0},
        {1000, 0, 0},
    };
    for (const Row &r : rows) {
        int32_t minimum = -1, maximum = -1;
        EXPECT_EQ(sql92_get_function_arg_range(r.id, &minimum, &maximum), r.maximum) << r.id;
        EXPECT_EQ(minimum, r.minimum) << r.id;
        EXPECT_EQ(maximum, r.maximum) << r.id;
    }
    EXPECT_EQ(sql92_get_function_arg_range(QB_FN_LOCATE, nullptr, nullptr), 3);
}

// The dispatch: the handler comes from the row it is given, with every
// argument passed on; a set first context word stops every function but
// IFNULL before anything runs.
struct Probe {
    static inline int calls = 0;
    static inline const ScalarFunctionDef *row = nullptr;
    static inline intptr_t context1 = 0, context2 = 0;
    static inline Value **arguments = nullptr;
    static inline int32_t count = 0;
    static inline Value answer{};
    static Value *handler(EvalEnv *, int32_t n, Value **a, intptr_t c1, intptr_t c2,
                          const ScalarFunctionDef *f) {
        ++calls;
        count = n;
        arguments = a;
        context1 = c1;
        context2 = c2;
        row = f;
        return &answer;
    }
};

TEST(Dispatch, CallsTheRowsHandlerWithEverything) {
    EvalEnv env{};
    for (const ScalarFunctionDef *row : all_rows()) {
        ScalarFunctionDef copy = *row;
        copy.handler = Probe::handler;
        Value *poison[2] = {reinterpret_cast<Value *>(0x10), reinterpret_cast<Value *>(0x20)};
        Probe::calls = 0;
        EXPECT_EQ(execute_function(&copy, &env, 2, poison, 0, 77), &Probe::answer) << row->name;
        EXPECT_EQ(Probe::calls, 1);
        EXPECT_EQ(Probe::row, &copy);
        EXPECT_EQ(Probe::arguments, poison);
        EXPECT_EQ(Probe::count, 2);
        EXPECT_EQ(Probe::context1, 0);
        EXPECT_EQ(Probe::context2, 77);
    }
}

TEST(Dispatch, ContextWordStopsEveryFunctionButIfnull) {
    EvalEnv env{};
    for (const ScalarFunctionDef *row : all_rows()) {
        if (!std::strcmp(row->name, "IFNULL")) continue;
        // Poisoned arguments: touching them would crash.
        Value *poison[QB_FUNCTION_ARG_SLOTS];
        for (int i = 0; i < QB_FUNCTION_ARG_SLOTS; ++i)
            poison[i] = reinterpret_cast<Value *>(static_cast<uintptr_t>(0x10 * (i + 1)));
        EXPECT_EQ(execute_function(row, &env, row->arg_count, poison, 1, 0), nullptr) << row->name;
        ScalarFunctionDef copy = *row;
        copy.handler = Probe::handler;
        Probe::calls = 0;
        EXPECT_EQ(execute_function(&copy, &env, row->arg_count, poison, 5, 6), nullptr);
        EXPECT_EQ(Probe::calls, 0) << row->name;
    }
    // IFNULL evaluates its own arguments, so it is not stopped.
    const ScalarFunctionDef *ifnull = sql92_get_function_info(sql92_get_function_id("IFNULL", 0));
    ScalarFunctionDef copy = *ifnull;
    copy.handler = Probe::handler;
    Probe::calls = 0;
    EXPECT_EQ(execute_function(&copy, &env, 2, nullptr, 5, 6), &Probe::answer);
    EXPECT_EQ(Probe::calls, 1);
    EXPECT_EQ(Probe::context1, 5);
    EXPECT_EQ(Probe::context2, 6);
    EXPECT_EQ(execute_function(nullptr, &env, 0, nullptr, 0, 0), nullptr);
}

// Every row has its handler; a caller's copy without one is reported
// through the exit.
TEST(Dispatch, MissingHandlerIsNotImplemented) {
    qbtest::Evaluator e;
    for (const ScalarFunctionDef *row : all_rows()) {
        EXPECT_NE(row->handler, nullptr) << row->name;
        ScalarFunctionDef copy = *row;
        copy.handler = nullptr;
        qbtest::Outcome out = e.call_values(&copy, {});
        EXPECT_EQ(out.text, "!HYC00 Optional feature not implemented") << row->name;
        EXPECT_EQ(out.jumped, -1);
    }
}

// A valid argument for position i of a row, and a NULL of the matching
// type.  EXTRACT's field is a value holding the field's code; the other
// keywords are column-reference nodes.
std::string sample(const ScalarFunctionDef *row, int i) {
    const int32_t mask = row->arg_types[i];
    if (mask & FT_KEYWORD)
        return row->id == QB_FN_EXTRACT ? std::to_string(QB_EXTRACT_HOUR) : "SQL_TSI_DAY";
    if (mask & (FT_STRING | FT_CHAR)) return "'abc'";
    if (mask & FT_INTEGER) return "2";
    if (mask & FT_DATE) return "D:2000-01-01";
    if (mask & FT_TIMESTAMP) return "TS:2000-01-01 12:00:00";
    if (mask & FT_TIME) return "T:12:00:00";
    return "0.5";
}

Value *typed_null(qbtest::Evaluator &e, const ScalarFunctionDef *row, int i) {
    Value *v = e.make(sample(row, i));
    if (v->value_type == VT_STRING && e.long_strings) v = e.make_long("");
    v->null_indicator = -1;
    return v;
}

// A NULL in any argument position gives a NULL of the function's own value
// type (checked by the evaluator against the result mask), for every
// function; LOCATE's start and the ignored precision of CURRENT_TIME and
// CURRENT_TIMESTAMP are the exceptions.  The arguments that are
// not values are left out: IFNULL's expressions (its own tests), CONVERT's
// (it gives nothing) and the unit keywords of TIMESTAMPADD and
// TIMESTAMPDIFF.
TEST(NullArguments, EveryFunctionGivesATypedNull) {
    for (bool long_strings : {false, true}) {
        qbtest::Evaluator e;
        e.long_strings = long_strings;
        for (const ScalarFunctionDef *row : all_rows()) {
            if (!std::strcmp(row->name, "IFNULL") || !std::strcmp(row->name, "CONVERT")) continue;
            for (int position = 0; position < row->arg_count; ++position) {
                if (row->arg_types[position] & FT_UNEVALUATED) continue;
                std::vector<Value *> arguments;
                for (int i = 0; i < row->arg_count; ++i)
                    arguments.push_back(i == position ? typed_null(e, row, i)
                                                      : e.make(sample(row, i)));
                qbtest::Outcome out = e.call_values(row, arguments);
                SCOPED_TRACE(std::string(row->name) + " argument " + std::to_string(position));
                ASSERT_TRUE(out.value) << out.text;
                bool not_read = (!std::strcmp(row->name, "LOCATE") && position == 2) ||
                                !std::strncmp(row->name, "CURRENT_TIME", 12);
                EXPECT_EQ(out.record.null_indicator, not_read ? 0 : -1);
                if (!not_read) {
                    EXPECT_EQ(out.record.length, 0);
                }
                EXPECT_EQ(e.record_count(), 0);
            }
        }
    }
}

// Long-data readers that fail: at once, or on the second read that fetches
// the rest.
struct FailingReader {
    static inline int fail_at = 1;
    static inline int calls = 0;
    static int32_t extract(LongBuffer *, void *destination, int32_t size, int32_t *length,
                           int32_t) {
        if (++calls >= fail_at) return -1;
        // The first piece of a 10-byte text.
        std::strncpy(static_cast<char *>(destination), "abcdefghij", static_cast<size_t>(size - 1));
        static_cast<char *>(destination)[size - 1] = '\0';
        *length = 10;
        return size - 1 < 10 ? 1 : 0;
    }
    static int32_t rewind(LongBuffer *) { return 0; }
};

// Every handler that reads a string argument reports a failing long read
// with the one diagnostic, wherever the read fails.
TEST(LongArguments, FailingReadIsTheLongDataError) {
    for (int fail_at : {1, 2}) {
        qbtest::Evaluator e;
        e.connection.extract_long = FailingReader::extract;
        e.connection.rewind_long = FailingReader::rewind;
        for (const ScalarFunctionDef *row : all_rows()) {
            bool takes_text = false;
            std::vector<Value *> arguments;
            for (int i = 0; i < row->arg_count; ++i) {
                if (row->arg_types[i] & (FT_STRING | FT_CHAR)) {
                    takes_text = true;
                    Value *v = e.make_long("");
                    v->long_buffer = reinterpret_cast<LongBuffer *>(&e); // never read
                    arguments.push_back(v);
                } else {
                    arguments.push_back(e.make(sample(row, i)));
                }
            }
            if (!takes_text) continue;
            FailingReader::fail_at = fail_at;
            FailingReader::calls = 0;
            qbtest::Outcome out = e.call_values(row, arguments);
            // Length-only and single-piece reads never make a second read.
            if (fail_at == 2 && !out.jumped) continue;
            EXPECT_EQ(out.text, "!HY000 Extract from LONG VARCHAR error") << row->name;
        }
    }
}

TEST(LongArguments, DiagnosticFieldsOfTheErrorExit) {
    qbtest::Evaluator e;
    e.connection.extract_long = FailingReader::extract;
    e.connection.rewind_long = FailingReader::rewind;
    FailingReader::fail_at = 1;
    FailingReader::calls = 0;
    Value *v = e.make_long("");
    qbtest::Outcome out = e.call_values(sql92_get_function_info(QB_FN_UCASE), {v});
    EXPECT_EQ(out.jumped, -1);
    EXPECT_EQ(e.env.result_code, -1);
    EXPECT_EQ(e.statement.diagnostics->return_code, -1);
    EXPECT_EQ(e.record_count(), 1);
    EXPECT_EQ(e.diagnostic(1, SQL_DIAG_SQLSTATE), "HY000");
    EXPECT_EQ(e.diagnostic(1, SQL_DIAG_MESSAGE_TEXT),
              "[Quillbay ODBC]Extract from LONG VARCHAR error");
    EXPECT_EQ(e.diagnostic(1, SQL_DIAG_SUBCLASS_ORIGIN), "ODBC3.0");
    EXPECT_EQ(e.diagnostic(1, SQL_DIAG_CLASS_ORIGIN), "ODBC 3.0");
}

// A statement without a connection to read with, or a long value without a
// buffer, cannot be read: the same diagnostic, not a crash.
TEST(LongArguments, NothingToReadWith) {
    qbtest::Evaluator e;
    Value *no_buffer = e.make_long("abc");
    no_buffer->long_buffer = nullptr;
    EXPECT_EQ(e.call_values(sql92_get_function_info(QB_FN_UCASE), {no_buffer}).text,
              "!HY000 Extract from LONG VARCHAR error");
    Value *text = e.make_long("abc");
    e.statement.connection = nullptr;
    EXPECT_EQ(e.call_values(sql92_get_function_info(QB_FN_UCASE), {text}).text,
              "!HY000 Extract from LONG VARCHAR error");
    e.statement.connection = &e.connection;
    e.connection.rewind_long = nullptr;
    EXPECT_EQ(e.call_values(sql92_get_function_info(QB_FN_UCASE), {text}).text,
              "!HY000 Extract from LONG VARCHAR error");
}

// The reader of a long value is given exactly the room it has: a reader
// that fills every byte it is offered stays inside the buffer.
TEST(LongArguments, ReaderIsOfferedOnlyTheRoomThereIs) {
    struct Greedy {
        static int32_t extract(LongBuffer *, void *destination, int32_t size, int32_t *length,
                               int32_t) {
            std::memset(destination, 'x', static_cast<size_t>(size));
            *length = 40;
            return 1;
        }
        static int32_t rewind(LongBuffer *) { return 0; }
    };
    qbtest::Evaluator e;
    e.connection.extract_long = Greedy::extract;
    e.connection.rewind_long = Greedy::rewind;
    Value *v = e.make_long("");
    EXPECT_EQ(e.call_values(sql92_get_function_info(QB_FN_UCASE), {v}).text,
              "'" + std::string(40, 'X') + "'");
}

// A result longer than the length field can hold is refused before any
// allocation.
TEST(ResultSize, TooLongForTheLengthField) {
    qbtest::Evaluator e;
    EXPECT_EQ(e.call("REPEAT", {"'ab'", "1073741824"}).text, "!HY001 Memory allocation error");
    EXPECT_EQ(e.call("REPEAT", {"'abcd'", "2147483647"}).text, "!HY001 Memory allocation error");
    std::string a1024 = "'" + std::string(1024, 'a') + "'";
    std::string r2m = "'" + std::string(2u << 20, 'r') + "'";
    EXPECT_EQ(e.call("REPLACE", {a1024, "'a'", r2m}).text, "!HY001 Memory allocation error");
    // CONCAT and INSERT size their results the same way.
    Value *result = static_cast<Value *>(newNode(sizeof(Value), NODE_VALUE, e.pool));
    e.env.result_code = 0;
    if (setjmp(e.env.jump) == 0) {
        qbsupp::result_text(&e.env, result, uint64_t{1} << 31, "Memory allocation error wixt");
        ADD_FAILURE() << "a 2 GiB text was accepted";
    }
    EXPECT_EQ(e.diagnostic(e.record_count(), SQL_DIAG_MESSAGE_TEXT),
              "[Quillbay ODBC]Memory allocation error");
}

const char *const plain = qbtest::plain_allocation_error;
const char *const wixt = qbtest::wixt_allocation_error;

TEST(AllocationFailure, TextHandlersPostAndLeaveCleanly) {
    const qbtest::SweepCase cases[] = {
        {"UCASE", {"'abc'"}, "ABC", plain},
        {"LCASE", {"'ABC'"}, "abc", plain},
        {"LTRIM", {"'  ab'"}, "ab", plain},
        {"RTRIM", {"'ab  '"}, "ab", plain},
        {"LEFT", {"'abc'", "2"}, "ab", plain},
        {"RIGHT", {"'abc'", "2"}, "bc", plain},
        {"SUBSTRING", {"'abcdef'", "2", "3"}, "bcd", plain},
        {"SPACE", {"3"}, "   ", plain},
        {"REPEAT", {"'ab'", "3"}, "ababab", plain},
        {"CONCAT", {"'ab '", "'cd'"}, "abcd", wixt},
        {"CHAR", {"65"}, "A", wixt},
        {"INSERT", {"'abcdef'", "3", "2", "'XY'"}, "abXYef", plain},
        {"REPLACE", {"'abcabc'", "'b'", "'XY'"}, "aXYcaXYc", plain},
        {"SOUNDEX", {"'Robert'"}, "R163", plain},
    };
    for (const qbtest::SweepCase &c : cases)
        for (bool long_strings : {false, true})
            qbtest::sweep_text_results(c, long_strings);
}

// Evaluations on their own environments share nothing but the read-only
// catalogues, the process's random generator and its time zone.
TEST(Threads, IndependentEvaluationsRunInParallel) {
    // The statement clock's conversion reloads the time zone under a lock of
    // the C library's own, which ThreadSanitizer does not see; a zone named
    // in TZ is loaded once and then only compared.
    const char *zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            qbtest::Evaluator e;
            e.long_strings = t % 2 == 1;
            std::string word = "'w" + std::to_string(t) + "'";
            for (int i = 0; i < 200; ++i) {
                EXPECT_EQ(e.call("UCASE", {word}).text, "'W" + std::to_string(t) + "'");
                EXPECT_EQ(e.call("LOCATE", {"'b'", "'abcb'", "3"}).text, "4");
                EXPECT_EQ(e.call("MOD", {"7", "0"}).text, "!22012 Division by zero");
                EXPECT_TRUE(e.call("RAND", {}).value);
                // The statement clock's local-time conversion is re-entrant.
                EXPECT_EQ(e.call("NOW", {}).text, "{ts'2024-02-29 13:45:30'}");
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    if (zone)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

} // namespace
