/*
 * golden_runner: runs golden SQL files through ODBC drivers loaded by the
 * driver manager, and compares what comes back with the expected rows or
 * SQLSTATE written in the files.
 *
 *     golden_runner [--driver CONNSTR] [--reference NAME=CONNSTR]
 *                   [--record] [--expect-fail] [--verbose] file.test...
 *
 * --driver is the driver under test: its rows must equal the expected text
 * exactly (approximate numbers aside, see below) and its result column
 * types must be those of a "types" line.  --reference is a peer engine
 * with its own semantics, checked leniently: numbers compare by value
 * (1500.00 and 1500 agree), a timestamp's zero fraction is ignored, types
 * are not checked, an error case passes with any SQLSTATE, and cases marked
 * "differs NAME: reason" are run but not compared.  A case with no "----"
 * section compares the two engines' rows with each other (by value, as for
 * a peer); with one engine it only has to run.  --record prints each file
 * back with the rows the first connection returned (for writing cases).
 * --expect-fail turns the check round, for the harness's own test: every
 * case must fail (each one holds a wrong expectation).
 *
 * The format of a file (one case after another, separated by blank lines):
 *
 *     # a comment
 *     query ordered|unordered
 *     types INTEGER VARCHAR          (optional: the columns' SQL types)
 *     param CHAR VARCHAR(20) 'Gadget'  (optional, one per marker, in order)
 *     differs sqlite: why the peer's answer is not ODBC's  (optional)
 *     SELECT ...                     (one or more lines of SQL)
 *     ----
 *     1|Widget
 *     2|NULL
 *
 *     error 42S02
 *     SELECT * FROM nowhere
 *
 * Rows are one per line, columns separated by "|"; NULL is NULL, the empty
 * string is (empty); "|", "\" and line breaks inside a value are written
 * \|, \\, \n, \r and \t.  An empty result is "----" followed by the blank
 * line.  Columns of type REAL, FLOAT or DOUBLE are compared in the stable
 * form %.15g, so 0.1 + 0.2 is written 0.3.  An "error" case passes when the
 * statement fails with that SQLSTATE at prepare, execute or fetch.
 * Parameters: "param CTYPE SQLTYPE[(size[,digits])] VALUE" with CTYPE one
 * of CHAR SLONG SBIGINT DOUBLE TYPE_DATE TYPE_TIMESTAMP and VALUE NULL, a
 * number, or 'text' (quotes doubled inside); dates and timestamps as
 * 'yyyy-mm-dd' and 'yyyy-mm-dd hh:mm:ss'.
 *
 * Exit status: 0 when every case passed, 1 when one failed, 2 on a usage
 * or connection failure.  Driver errors never stop the run: their
 * diagnostic records are printed with the case.
 */
#define _POSIX_C_SOURCE 200809L

#include <ctype.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <sql.h>
#include <sqlext.h>

/* ---- Growing text and lists ------------------------------------------ */

typedef struct {
    char *s;
    size_t n, cap;
} Text;

static void oom(void) {
    fputs("golden_runner: out of memory\n", stderr);
    exit(2);
}

static void text_add(Text *t, const char *p, size_t n) {
    if (t->n + n + 1 > t->cap) {
        size_t cap = t->cap ? t->cap : 64;
        while (cap < t->n + n + 1)
            cap *= 2;
        char *grown = realloc(t->s, cap);
        if (!grown) oom();
        t->s = grown;
        t->cap = cap;
    }
    memcpy(t->s + t->n, p, n);
    t->n += n;
    t->s[t->n] = '\0';
}

static void text_str(Text *t, const char *p) {
    text_add(t, p, strlen(p));
}

static void text_fmt(Text *t, const char *format, ...) {
    char piece[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    if (n < 0) return;
    text_add(t, piece, (size_t)n < sizeof piece ? (size_t)n : sizeof piece - 1);
}

static char *dup_n(const char *p, size_t n) {
    char *copy = malloc(n + 1);
    if (!copy) oom();
    memcpy(copy, p, n);
    copy[n] = '\0';
    return copy;
}

typedef struct {
    char **item;
    size_t n, cap;
} Strings;

static void strings_push(Strings *l, char *s) {
    if (l->n == l->cap) {
        size_t cap = l->cap ? l->cap * 2 : 8;
        char **grown = realloc(l->item, cap * sizeof *grown);
        if (!grown) oom();
        l->item = grown;
        l->cap = cap;
    }
    l->item[l->n++] = s;
}

static void strings_free(Strings *l) {
    for (size_t i = 0; i < l->n; ++i)
        free(l->item[i]);
    free(l->item);
    l->item = NULL;
    l->n = l->cap = 0;
}

/* ---- Cases ------------------------------------------------------------- */

typedef struct {
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLULEN size;
    SQLSMALLINT digits;
    int is_null;
    char *text; /* the value as written, quotes removed */
} Param;

typedef struct {
    char *peer; /* the reference the case differs on */
    char *reason;
} Difference;

typedef struct {
    int line; /* of the header */
    int is_error;
    int ordered;
    int has_expected; /* a "----" section was given */
    char sqlstate[6];
    char *sql;
    Strings expected; /* rows as written */
    Strings types;    /* SQL type names, or empty */
    Param *params;
    size_t param_count;
    Difference *differs;
    size_t differ_count;
    Strings raw_header; /* header and directive lines, for --record */
} Case;

static void case_free(Case *c) {
    free(c->sql);
    strings_free(&c->expected);
    strings_free(&c->types);
    for (size_t i = 0; i < c->param_count; ++i)
        free(c->params[i].text);
    free(c->params);
    for (size_t i = 0; i < c->differ_count; ++i) {
        free(c->differs[i].peer);
        free(c->differs[i].reason);
    }
    free(c->differs);
    strings_free(&c->raw_header);
    memset(c, 0, sizeof *c);
}

typedef struct {
    const char *name;
    SQLSMALLINT code;
} Named;

static const Named c_types[] = {
    {"CHAR", SQL_C_CHAR},           {"SLONG", SQL_C_SLONG},
    {"SBIGINT", SQL_C_SBIGINT},     {"DOUBLE", SQL_C_DOUBLE},
    {"TYPE_DATE", SQL_C_TYPE_DATE}, {"TYPE_TIMESTAMP", SQL_C_TYPE_TIMESTAMP},
};

/* SQL type names as "types" and "param" lines write them. */
static const Named sql_types[] = {
    {"CHAR", SQL_CHAR},
    {"VARCHAR", SQL_VARCHAR},
    {"LONGVARCHAR", SQL_LONGVARCHAR},
    {"WCHAR", SQL_WCHAR},
    {"WVARCHAR", SQL_WVARCHAR},
    {"WLONGVARCHAR", SQL_WLONGVARCHAR},
    {"SMALLINT", SQL_SMALLINT},
    {"INTEGER", SQL_INTEGER},
    {"BIGINT", SQL_BIGINT},
    {"TINYINT", SQL_TINYINT},
    {"BIT", SQL_BIT},
    {"NUMERIC", SQL_NUMERIC},
    {"DECIMAL", SQL_DECIMAL},
    {"REAL", SQL_REAL},
    {"FLOAT", SQL_FLOAT},
    {"DOUBLE", SQL_DOUBLE},
    {"DATE", SQL_TYPE_DATE},
    {"TIME", SQL_TYPE_TIME},
    {"TIMESTAMP", SQL_TYPE_TIMESTAMP},
    {"BINARY", SQL_BINARY},
    {"VARBINARY", SQL_VARBINARY},
};

static int lookup(const Named *table, size_t count, const char *name, size_t length,
                  SQLSMALLINT *code) {
    for (size_t i = 0; i < count; ++i)
        if (strlen(table[i].name) == length && strncmp(table[i].name, name, length) == 0) {
            *code = table[i].code;
            return 0;
        }
    return -1;
}

static const char *sql_type_name(SQLSMALLINT code, char *scratch, size_t size) {
    for (size_t i = 0; i < sizeof sql_types / sizeof sql_types[0]; ++i)
        if (sql_types[i].code == code) return sql_types[i].name;
    /* ODBC 2 date codes, which some drivers still report. */
    if (code == SQL_DATE) return "DATE";
    if (code == SQL_TIMESTAMP) return "TIMESTAMP";
    if (code == SQL_TIME) return "TIME";
    snprintf(scratch, size, "TYPE%d", (int)code);
    return scratch;
}

static int is_approximate(SQLSMALLINT code) {
    return code == SQL_REAL || code == SQL_FLOAT || code == SQL_DOUBLE;
}

/* ---- Reading a golden file ---------------------------------------------- */

typedef struct {
    const char *path;
    char **lines;
    size_t count;
} File;

static int read_file(const char *path, File *f) {
    FILE *in = fopen(path, "rb");
    if (!in) return -1;
    Strings lines = {0};
    Text line = {0};
    int c;
    while ((c = fgetc(in)) != EOF) {
        if (c == '\n') {
            if (line.n && line.s[line.n - 1] == '\r') line.s[--line.n] = '\0';
            strings_push(&lines, dup_n(line.s ? line.s : "", line.n));
            line.n = 0;
        } else {
            char byte = (char)c;
            text_add(&line, &byte, 1);
        }
    }
    if (line.n) strings_push(&lines, dup_n(line.s, line.n));
    free(line.s);
    int failed = ferror(in);
    fclose(in);
    if (failed) {
        strings_free(&lines);
        return -1;
    }
    f->path = path;
    f->lines = lines.item;
    f->count = lines.n;
    return 0;
}

static int is_blank(const char *s) {
    while (*s == ' ' || *s == '\t')
        ++s;
    return *s == '\0';
}

static int starts_word(const char *line, const char *word) {
    size_t n = strlen(word);
    return strncmp(line, word, n) == 0 && (line[n] == ' ' || line[n] == '\0');
}

static const char *skip_blanks(const char *s) {
    while (*s == ' ' || *s == '\t')
        ++s;
    return s;
}

/* Parses "CTYPE SQLTYPE[(size[,digits])] VALUE" into p; -1 with why. */
static int parse_param(const char *s, Param *p, const char **why) {
    memset(p, 0, sizeof *p);
    s = skip_blanks(s);
    const char *end = s;
    while (*end && *end != ' ')
        ++end;
    if (lookup(c_types, sizeof c_types / sizeof c_types[0], s, (size_t)(end - s), &p->c_type)) {
        *why = "unknown C type";
        return -1;
    }
    s = skip_blanks(end);
    end = s;
    while (*end && *end != ' ' && *end != '(')
        ++end;
    if (lookup(sql_types, sizeof sql_types / sizeof sql_types[0], s, (size_t)(end - s),
               &p->sql_type)) {
        *why = "unknown SQL type";
        return -1;
    }
    if (*end == '(') {
        char *after;
        p->size = strtoul(end + 1, &after, 10);
        if (*after == ',') p->digits = (SQLSMALLINT)strtol(after + 1, &after, 10);
        if (*after != ')') {
            *why = "malformed (size,digits)";
            return -1;
        }
        end = after + 1;
    }
    s = skip_blanks(end);
    if (strcmp(s, "NULL") == 0) {
        p->is_null = 1;
        p->text = dup_n("", 0);
        return 0;
    }
    if (*s == '\'') {
        Text value = {0};
        text_add(&value, "", 0);
        for (++s;; ++s) {
            if (*s == '\0') {
                free(value.s);
                *why = "unclosed quote";
                return -1;
            }
            if (*s == '\'') {
                if (s[1] != '\'') break;
                ++s;
            }
            text_add(&value, s, 1);
        }
        p->text = value.s;
        return is_blank(s + 1) ? 0 : (*why = "text after the value", -1);
    }
    if (*s == '\0') {
        *why = "no value";
        return -1;
    }
    p->text = dup_n(s, strlen(s));
    return 0;
}

/* Reads the case starting at *at (skipping blank lines and comments); 1 with
 * the case filled, 0 at the end, -1 on a malformed case (reported). */
static int next_case(File *f, size_t *at, Case *c) {
    size_t i = *at;
    while (i < f->count && (is_blank(f->lines[i]) || f->lines[i][0] == '#'))
        ++i;
    if (i >= f->count) {
        *at = i;
        return 0;
    }
    memset(c, 0, sizeof *c);
    c->line = (int)i + 1;
    const char *header = f->lines[i];
    if (starts_word(header, "query")) {
        const char *mode = skip_blanks(header + 5);
        if (strcmp(mode, "ordered") == 0)
            c->ordered = 1;
        else if (strcmp(mode, "unordered") != 0)
            goto malformed;
    } else if (starts_word(header, "error")) {
        const char *state = skip_blanks(header + 5);
        if (strlen(state) != 5) {
            fprintf(stderr, "%s:%zu: an SQLSTATE has five characters\n", f->path, i + 1);
            goto failed;
        }
        c->is_error = 1;
        memcpy(c->sqlstate, state, 6);
    } else {
        goto malformed;
    }
    strings_push(&c->raw_header, dup_n(header, strlen(header)));
    ++i;
    /* Directives. */
    for (; i < f->count; ++i) {
        const char *line = f->lines[i];
        if (line[0] == '#') {
            strings_push(&c->raw_header, dup_n(line, strlen(line)));
            continue;
        }
        if (starts_word(line, "types")) {
            const char *s = skip_blanks(line + 5);
            while (*s) {
                const char *end = s;
                while (*end && *end != ' ')
                    ++end;
                strings_push(&c->types, dup_n(s, (size_t)(end - s)));
                s = skip_blanks(end);
            }
        } else if (starts_word(line, "param")) {
            Param p;
            const char *why = "";
            if (parse_param(line + 5, &p, &why) != 0) {
                fprintf(stderr, "%s:%zu: bad param line (%s)\n", f->path, i + 1, why);
                goto failed;
            }
            Param *grown = realloc(c->params, (c->param_count + 1) * sizeof *grown);
            if (!grown) oom();
            c->params = grown;
            c->params[c->param_count++] = p;
        } else if (starts_word(line, "differs")) {
            const char *s = skip_blanks(line + 7);
            const char *colon = strchr(s, ':');
            if (!colon || colon == s || is_blank(colon + 1)) {
                fprintf(stderr, "%s:%zu: write differs PEER: reason\n", f->path, i + 1);
                goto failed;
            }
            Difference *grown = realloc(c->differs, (c->differ_count + 1) * sizeof *grown);
            if (!grown) oom();
            c->differs = grown;
            c->differs[c->differ_count].peer = dup_n(s, (size_t)(colon - s));
            const char *reason = skip_blanks(colon + 1);
            c->differs[c->differ_count++].reason = dup_n(reason, strlen(reason));
        } else {
            break;
        }
        strings_push(&c->raw_header, dup_n(line, strlen(line)));
    }
    /* SQL up to "----" or a blank line. */
    Text sql = {0};
    for (; i < f->count && !is_blank(f->lines[i]) && strcmp(f->lines[i], "----") != 0; ++i) {
        if (sql.n) text_str(&sql, "\n");
        text_str(&sql, f->lines[i]);
    }
    if (!sql.n) {
        free(sql.s);
        fprintf(stderr, "%s:%d: a case without SQL\n", f->path, c->line);
        goto failed;
    }
    c->sql = sql.s;
    if (i < f->count && strcmp(f->lines[i], "----") == 0) {
        if (c->is_error) {
            fprintf(stderr, "%s:%zu: an error case has no rows\n", f->path, i + 1);
            goto failed;
        }
        c->has_expected = 1;
        for (++i; i < f->count && !is_blank(f->lines[i]); ++i)
            strings_push(&c->expected, dup_n(f->lines[i], strlen(f->lines[i])));
    }
    *at = i;
    return 1;
malformed:
    fprintf(stderr, "%s:%zu: expected \"query ordered|unordered\" or \"error SQLSTATE\"\n", f->path,
            i + 1);
failed:
    case_free(c);
    while (i < f->count && !is_blank(f->lines[i]))
        ++i;
    *at = i;
    return -1;
}

/* ---- Running a case on one connection ------------------------------------- */

typedef struct {
    const char *name; /* "driver" or the reference's name */
    const char *connstr;
    int lenient; /* a reference: compare by value, skip "differs" */
    SQLHENV env;
    SQLHDBC dbc;
} Connection;

typedef struct {
    int failed;        /* the statement failed */
    char sqlstate[6];  /* first record's */
    Text diagnostics;  /* every record, one per line */
    Strings sqlstates; /* every record's SQLSTATE */
    Strings rows;      /* rendered rows */
    SQLSMALLINT *col_types;
    SQLSMALLINT col_count;
} Outcome;

static void outcome_free(Outcome *o) {
    free(o->diagnostics.s);
    strings_free(&o->sqlstates);
    strings_free(&o->rows);
    free(o->col_types);
    memset(o, 0, sizeof *o);
}

static void collect_diagnostics(SQLSMALLINT handle_type, SQLHANDLE handle, const char *where,
                                Outcome *o) {
    for (SQLSMALLINT rec = 1; rec < 64; ++rec) {
        SQLCHAR state[6] = "", message[1024] = "";
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRec(handle_type, handle, rec, state, &native, message,
                                     (SQLSMALLINT)sizeof message, &length);
        if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
        if (rec == 1 && !o->sqlstate[0]) memcpy(o->sqlstate, state, 6);
        strings_push(&o->sqlstates, dup_n((const char *)state, strlen((const char *)state)));
        text_fmt(&o->diagnostics, "    %s: %s (native %ld) %s\n", where, (const char *)state,
                 (long)native, (const char *)message);
    }
}

static int ok(SQLRETURN rc) {
    return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO;
}

/* A statement failure: records what the driver said. */
static void fail(SQLHSTMT stmt, SQLRETURN rc, const char *where, Outcome *o) {
    o->failed = 1;
    if (rc == SQL_INVALID_HANDLE) {
        text_fmt(&o->diagnostics, "    %s: SQL_INVALID_HANDLE\n", where);
        return;
    }
    collect_diagnostics(SQL_HANDLE_STMT, stmt, where, o);
    if (!o->sqlstate[0])
        text_fmt(&o->diagnostics, "    %s: returned %d with no diagnostic record\n", where,
                 (int)rc);
}

/* Appends a value to a row with "|", "\" and line breaks escaped. */
static void render_cell(Text *row, const char *data, size_t n) {
    if (n == 0) {
        text_str(row, "(empty)");
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        switch (data[i]) {
        case '|':
            text_str(row, "\\|");
            break;
        case '\\':
            text_str(row, "\\\\");
            break;
        case '\n':
            text_str(row, "\\n");
            break;
        case '\r':
            text_str(row, "\\r");
            break;
        case '\t':
            text_str(row, "\\t");
            break;
        default:
            text_add(row, data + i, 1);
            break;
        }
    }
}

/* Reads one column of the current row as SQL_C_CHAR, in pieces. */
static int get_cell(SQLHSTMT stmt, SQLUSMALLINT column, Text *row, Outcome *o) {
    Text value = {0};
    int is_null = 0;
    /* At most 16 MB of a value: a driver that never ends one is a fault. */
    for (int piece = 0;; ++piece) {
        if (piece == 1 << 16) {
            free(value.s);
            o->failed = 1;
            text_str(&o->diagnostics, "    SQLGetData: the value never ended\n");
            return -1;
        }
        char buffer[257];
        SQLLEN indicator = 0;
        SQLRETURN rc = SQLGetData(stmt, column, SQL_C_CHAR, buffer, sizeof buffer, &indicator);
        if (rc == SQL_NO_DATA) break;
        if (!ok(rc)) {
            free(value.s);
            fail(stmt, rc, "SQLGetData", o);
            return -1;
        }
        if (indicator == SQL_NULL_DATA) {
            is_null = 1;
            break;
        }
        size_t got = strnlen(buffer, sizeof buffer - 1);
        text_add(&value, buffer, got);
        /* Whole when the driver said so, or the piece was not cut. */
        if (rc == SQL_SUCCESS || (indicator != SQL_NO_TOTAL && indicator < (SQLLEN)sizeof buffer))
            break;
    }
    if (is_null)
        text_str(row, "NULL");
    else
        render_cell(row, value.s ? value.s : "", value.n);
    free(value.s);
    return 0;
}

typedef struct {
    SQL_DATE_STRUCT date;
    SQL_TIMESTAMP_STRUCT timestamp;
    SQLINTEGER slong;
    SQLBIGINT sbigint;
    double dbl;
    SQLLEN indicator;
} ParamBuffer;

static int bind_params(SQLHSTMT stmt, const Case *c, ParamBuffer *buffers, Outcome *o) {
    for (size_t i = 0; i < c->param_count; ++i) {
        const Param *p = &c->params[i];
        ParamBuffer *b = &buffers[i];
        SQLPOINTER data = NULL;
        SQLLEN length = 0;
        b->indicator = SQL_NTS;
        switch (p->c_type) {
        case SQL_C_CHAR:
            data = p->text;
            length = (SQLLEN)strlen(p->text);
            break;
        case SQL_C_SLONG:
            b->slong = (SQLINTEGER)strtol(p->text, NULL, 10);
            data = &b->slong;
            b->indicator = 0;
            break;
        case SQL_C_SBIGINT:
            b->sbigint = strtoll(p->text, NULL, 10);
            data = &b->sbigint;
            b->indicator = 0;
            break;
        case SQL_C_DOUBLE:
            b->dbl = strtod(p->text, NULL);
            data = &b->dbl;
            b->indicator = 0;
            break;
        case SQL_C_TYPE_DATE: {
            int y = 0, m = 0, d = 0;
            sscanf(p->text, "%d-%d-%d", &y, &m, &d);
            b->date.year = (SQLSMALLINT)y;
            b->date.month = (SQLUSMALLINT)m;
            b->date.day = (SQLUSMALLINT)d;
            data = &b->date;
            b->indicator = 0;
            break;
        }
        case SQL_C_TYPE_TIMESTAMP: {
            int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
            sscanf(p->text, "%d-%d-%d %d:%d:%d", &y, &m, &d, &hh, &mm, &ss);
            memset(&b->timestamp, 0, sizeof b->timestamp);
            b->timestamp.year = (SQLSMALLINT)y;
            b->timestamp.month = (SQLUSMALLINT)m;
            b->timestamp.day = (SQLUSMALLINT)d;
            b->timestamp.hour = (SQLUSMALLINT)hh;
            b->timestamp.minute = (SQLUSMALLINT)mm;
            b->timestamp.second = (SQLUSMALLINT)ss;
            data = &b->timestamp;
            b->indicator = 0;
            break;
        }
        }
        if (p->is_null) b->indicator = SQL_NULL_DATA;
        SQLULEN size = p->size;
        if (size == 0) size = p->c_type == SQL_C_CHAR ? (SQLULEN)(length > 0 ? length : 1) : 0;
        SQLRETURN rc = SQLBindParameter(stmt, (SQLUSMALLINT)(i + 1), SQL_PARAM_INPUT, p->c_type,
                                        p->sql_type, size, p->digits, data, length, &b->indicator);
        if (!ok(rc)) {
            fail(stmt, rc, "SQLBindParameter", o);
            return -1;
        }
    }
    return 0;
}

static void run_case(Connection *conn, const Case *c, Outcome *o) {
    memset(o, 0, sizeof *o);
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_STMT, conn->dbc, &stmt);
    if (!ok(rc)) {
        o->failed = 1;
        collect_diagnostics(SQL_HANDLE_DBC, conn->dbc, "SQLAllocHandle", o);
        return;
    }
    ParamBuffer *buffers = NULL;
    if (c->param_count) {
        buffers = calloc(c->param_count, sizeof *buffers);
        if (!buffers) oom();
        rc = SQLPrepare(stmt, (SQLCHAR *)c->sql, SQL_NTS);
        if (!ok(rc)) {
            fail(stmt, rc, "SQLPrepare", o);
            goto done;
        }
        if (bind_params(stmt, c, buffers, o) != 0) goto done;
        rc = SQLExecute(stmt);
        if (!ok(rc) && rc != SQL_NO_DATA) {
            fail(stmt, rc, "SQLExecute", o);
            goto done;
        }
    } else {
        rc = SQLExecDirect(stmt, (SQLCHAR *)c->sql, SQL_NTS);
        if (!ok(rc) && rc != SQL_NO_DATA) {
            fail(stmt, rc, "SQLExecDirect", o);
            goto done;
        }
    }
    SQLSMALLINT columns = 0;
    rc = SQLNumResultCols(stmt, &columns);
    if (!ok(rc)) {
        fail(stmt, rc, "SQLNumResultCols", o);
        goto done;
    }
    o->col_count = columns;
    o->col_types = calloc(columns ? (size_t)columns : 1, sizeof *o->col_types);
    if (!o->col_types) oom();
    for (SQLSMALLINT i = 0; i < columns; ++i) {
        SQLCHAR name[256];
        SQLSMALLINT name_length = 0, type = 0, digits = 0, nullable = 0;
        SQLULEN size = 0;
        rc = SQLDescribeCol(stmt, (SQLUSMALLINT)(i + 1), name, sizeof name, &name_length, &type,
                            &size, &digits, &nullable);
        if (!ok(rc)) {
            fail(stmt, rc, "SQLDescribeCol", o);
            goto done;
        }
        o->col_types[i] = type;
    }
    while (columns > 0) {
        rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        if (!ok(rc)) {
            fail(stmt, rc, "SQLFetch", o);
            goto done;
        }
        Text row = {0};
        for (SQLSMALLINT i = 0; i < columns; ++i) {
            if (i) text_str(&row, "|");
            if (get_cell(stmt, (SQLUSMALLINT)(i + 1), &row, o) != 0) {
                free(row.s);
                goto done;
            }
        }
        strings_push(&o->rows, row.s ? row.s : dup_n("", 0));
    }
done:
    SQLFreeStmt(stmt, SQL_CLOSE);
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    free(buffers);
}

/* ---- Comparing ------------------------------------------------------------- */

/* Mismatch reports; --expect-fail runs them quietly. */
static int quiet;

__attribute__((format(printf, 1, 2))) static void say(const char *format, ...) {
    if (quiet) return;
    va_list ap;
    va_start(ap, format);
    vprintf(format, ap);
    va_end(ap);
}

/* Splits a rendered row at unescaped "|". */
static void split_row(const char *row, Strings *cells) {
    const char *start = row;
    for (const char *p = row;; ++p) {
        if (*p == '\\' && p[1]) {
            ++p;
            continue;
        }
        if (*p == '|' || *p == '\0') {
            strings_push(cells, dup_n(start, (size_t)(p - start)));
            if (*p == '\0') break;
            start = p + 1;
        }
    }
}

/* The whole cell as a number, or -1. */
static int as_number(const char *cell, double *value) {
    if (!*cell || isspace((unsigned char)*cell)) return -1;
    char *end;
    *value = strtod(cell, &end);
    return *end == '\0' ? 0 : -1;
}

static char *stable_number(double value) {
    char buffer[64];
    if (value == 0) value = 0; /* -0 reads as 0 */
    snprintf(buffer, sizeof buffer, "%.15g", value);
    return dup_n(buffer, strlen(buffer));
}

/* "yyyy-mm-dd hh:mm:ss.000..." without its zero fraction. */
static char *without_zero_fraction(const char *cell) {
    size_t n = strlen(cell);
    if (n > 20 && cell[4] == '-' && cell[7] == '-' && cell[13] == ':' && cell[19] == '.' &&
        strspn(cell + 20, "0") == n - 20)
        return dup_n(cell, 19);
    return NULL;
}

/* The row in the form it is compared in: approximate columns (by the types
 * the driver described) in the stable form; for a lenient peer every
 * number in it, and timestamps without a zero fraction. */
static char *canonical_row(const char *row, const Outcome *o, int lenient) {
    Strings cells = {0};
    split_row(row, &cells);
    Text out = {0};
    text_add(&out, "", 0);
    for (size_t i = 0; i < cells.n; ++i) {
        const char *cell = cells.item[i];
        char *replaced = NULL;
        double value;
        int approximate = i < (size_t)o->col_count && is_approximate(o->col_types[i]);
        if ((approximate || lenient) && as_number(cell, &value) == 0)
            replaced = stable_number(value);
        else if (lenient)
            replaced = without_zero_fraction(cell);
        if (i) text_str(&out, "|");
        text_str(&out, replaced ? replaced : cell);
        free(replaced);
    }
    strings_free(&cells);
    return out.s;
}

static int compare_strings(const void *a, const void *b) {
    return strcmp(*(char *const *)a, *(char *const *)b);
}

static void canonical_rows(const Strings *rows, const Outcome *o, int lenient, int ordered,
                           Strings *out) {
    for (size_t i = 0; i < rows->n; ++i)
        strings_push(out, canonical_row(rows->item[i], o, lenient));
    if (!ordered && out->n > 1) qsort(out->item, out->n, sizeof *out->item, compare_strings);
}

static int same_rows(const Strings *a, const Strings *b) {
    if (a->n != b->n) return 0;
    for (size_t i = 0; i < a->n; ++i)
        if (strcmp(a->item[i], b->item[i]) != 0) return 0;
    return 1;
}

static void print_rows(const char *title, const Strings *rows) {
    say("  %s (%zu rows):\n", title, rows->n);
    for (size_t i = 0; i < rows->n && i < 200; ++i)
        say("    %s\n", rows->item[i]);
}

static void print_case_head(const File *f, const Case *c, const char *connection) {
    say("%s:%d: FAILED on %s\n  query: %s\n", f->path, c->line, connection, c->sql);
}

static const Difference *differs_on(const Case *c, const char *peer) {
    for (size_t i = 0; i < c->differ_count; ++i)
        if (strcmp(c->differs[i].peer, peer) == 0) return &c->differs[i];
    return NULL;
}

static int has_state(const Outcome *o, const char *state) {
    for (size_t i = 0; i < o->sqlstates.n; ++i)
        if (strcmp(o->sqlstates.item[i], state) == 0) return 1;
    return 0;
}

/* Checks one outcome against the case; 1 when it passed. */
static int check_expected(const File *f, const Case *c, const Connection *conn, const Outcome *o) {
    if (c->is_error) {
        /* A peer's SQLSTATEs are its own: that it refuses is what counts. */
        if (o->failed && (conn->lenient || has_state(o, c->sqlstate))) return 1;
        print_case_head(f, c, conn->name);
        say("  expected: error %s\n", c->sqlstate);
        if (o->failed)
            say("  got errors:\n%s", o->diagnostics.s ? o->diagnostics.s : "");
        else
            print_rows("got", &o->rows);
        return 0;
    }
    if (o->failed) {
        print_case_head(f, c, conn->name);
        say("  got errors:\n%s", o->diagnostics.s ? o->diagnostics.s : "");
        return 0;
    }
    int passed = 1;
    if (!conn->lenient && c->types.n) {
        Text got = {0};
        text_add(&got, "", 0);
        for (SQLSMALLINT i = 0; i < o->col_count; ++i) {
            char scratch[32];
            if (i) text_str(&got, " ");
            text_str(&got, sql_type_name(o->col_types[i], scratch, sizeof scratch));
        }
        Text want = {0};
        text_add(&want, "", 0);
        for (size_t i = 0; i < c->types.n; ++i) {
            if (i) text_str(&want, " ");
            text_str(&want, c->types.item[i]);
        }
        if (strcmp(got.s, want.s) != 0) {
            print_case_head(f, c, conn->name);
            say("  expected types: %s\n  got types:      %s\n", want.s, got.s);
            passed = 0;
        }
        free(got.s);
        free(want.s);
    }
    if (!c->has_expected) return passed;
    Strings want = {0}, got = {0};
    canonical_rows(&c->expected, o, conn->lenient, c->ordered, &want);
    canonical_rows(&o->rows, o, conn->lenient, c->ordered, &got);
    if (!same_rows(&want, &got)) {
        if (passed) print_case_head(f, c, conn->name);
        if (conn->lenient)
            say("  (compared by value: numbers in %%.15g, zero fractions dropped)\n");
        print_rows(c->ordered ? "expected" : "expected, sorted", &want);
        print_rows(c->ordered ? "got" : "got, sorted", &got);
        passed = 0;
    }
    strings_free(&want);
    strings_free(&got);
    return passed;
}

/* The two engines on a case with no expected rows: the same rows, leniently. */
static int check_agree(const File *f, const Case *c, const Connection *a, const Outcome *oa,
                       const Connection *b, const Outcome *ob) {
    if (oa->failed || ob->failed) {
        if (oa->failed && ob->failed) return 1;
        say("%s:%d: FAILED: %s and %s disagree\n  query: %s\n", f->path, c->line, a->name, b->name,
            c->sql);
        say("  %s: %s\n%s", a->name, oa->failed ? "error" : "rows",
            oa->diagnostics.s ? oa->diagnostics.s : "");
        say("  %s: %s\n%s", b->name, ob->failed ? "error" : "rows",
            ob->diagnostics.s ? ob->diagnostics.s : "");
        return 0;
    }
    Strings ra = {0}, rb = {0};
    canonical_rows(&oa->rows, oa, 1, c->ordered, &ra);
    canonical_rows(&ob->rows, ob, 1, c->ordered, &rb);
    int same = same_rows(&ra, &rb);
    if (!same) {
        say("%s:%d: FAILED: %s and %s disagree\n  query: %s\n", f->path, c->line, a->name, b->name,
            c->sql);
        print_rows(a->name, &ra);
        print_rows(b->name, &rb);
    }
    strings_free(&ra);
    strings_free(&rb);
    return same;
}

/* ---- Recording -------------------------------------------------------------- */

static void record_case(const Case *c, const Outcome *o) {
    for (size_t i = 0; i < c->raw_header.n; ++i) {
        const char *line = c->raw_header.item[i];
        if (starts_word(line, "types")) continue;
        if (i == 0 && o->failed)
            printf("error %s\n", o->sqlstate[0] ? o->sqlstate : "?????");
        else if (i == 0 && c->is_error)
            printf("query unordered\n");
        else
            printf("%s\n", line);
        if (i == 0 && !o->failed && o->col_count) {
            printf("types");
            for (SQLSMALLINT k = 0; k < o->col_count; ++k) {
                char scratch[32];
                printf(" %s", sql_type_name(o->col_types[k], scratch, sizeof scratch));
            }
            printf("\n");
        }
    }
    printf("%s\n", c->sql);
    if (!o->failed) {
        printf("----\n");
        for (size_t i = 0; i < o->rows.n; ++i)
            printf("%s\n", o->rows.item[i]);
    } else if (o->failed) {
        printf("%s", o->diagnostics.s ? o->diagnostics.s : "");
    }
    printf("\n");
}

/* ---- A crash inside a driver --------------------------------------------------- */

/* The case running, so that a driver that takes the process down is named
 * with the case that did it (the sanitizers' report ends in SIGABRT). */
static const char *volatile running_file;
static volatile int running_line;
static const char *volatile running_sql;

static void put_fd(const char *s) {
    size_t n = strlen(s);
    while (n > 0) {
        ssize_t w = write(STDERR_FILENO, s, n);
        if (w <= 0) return;
        s += w;
        n -= (size_t)w;
    }
}

static const int crash_signals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL};
static struct sigaction previous_actions[sizeof crash_signals / sizeof crash_signals[0]];

static void on_crash(int sig) {
    if (running_file) {
        char line[16];
        int n = running_line, i = (int)sizeof line - 1;
        line[i] = '\0';
        do {
            line[--i] = (char)('0' + n % 10);
            n /= 10;
        } while (n > 0 && i > 0);
        put_fd("golden_runner: the process died (signal) in ");
        put_fd(running_file);
        put_fd(":");
        put_fd(line + i);
        put_fd("\n  query: ");
        put_fd(running_sql ? running_sql : "");
        put_fd("\n");
        running_file = NULL; /* once, however many signals follow */
    }
    /* Back to the handler there was (a sanitizer's, or the default): the
     * faulting instruction runs again and faults into it, and abort()
     * raises again itself. */
    for (size_t i = 0; i < sizeof crash_signals / sizeof crash_signals[0]; ++i)
        if (crash_signals[i] == sig) sigaction(sig, &previous_actions[i], NULL);
}

static void name_crashes(void) {
    for (size_t i = 0; i < sizeof crash_signals / sizeof crash_signals[0]; ++i) {
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = on_crash;
        sigemptyset(&action.sa_mask);
        sigaction(crash_signals[i], &action, &previous_actions[i]);
    }
}

/* ---- Main ----------------------------------------------------------------------- */

static int connect_to(Connection *conn) {
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &conn->env);
    if (!ok(rc)) {
        fprintf(stderr, "golden_runner: no environment handle\n");
        return -1;
    }
    SQLSetEnvAttr(conn->env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    rc = SQLAllocHandle(SQL_HANDLE_DBC, conn->env, &conn->dbc);
    if (!ok(rc)) {
        fprintf(stderr, "golden_runner: no connection handle\n");
        return -1;
    }
    SQLCHAR out[1024];
    SQLSMALLINT out_length = 0;
    rc = SQLDriverConnect(conn->dbc, NULL, (SQLCHAR *)conn->connstr, SQL_NTS, out, sizeof out,
                          &out_length, SQL_DRIVER_NOPROMPT);
    if (!ok(rc)) {
        Outcome o = {0};
        collect_diagnostics(SQL_HANDLE_DBC, conn->dbc, "SQLDriverConnect", &o);
        fprintf(stderr, "golden_runner: cannot connect %s with %s\n%s", conn->name, conn->connstr,
                o.diagnostics.s ? o.diagnostics.s : "");
        outcome_free(&o);
        return -1;
    }
    return 0;
}

static void disconnect(Connection *conn) {
    if (conn->dbc) {
        SQLDisconnect(conn->dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, conn->dbc);
    }
    if (conn->env) SQLFreeHandle(SQL_HANDLE_ENV, conn->env);
}

static void usage(void) {
    fputs("usage: golden_runner [--driver CONNSTR] [--reference NAME=CONNSTR] [--record] "
          "[--expect-fail] [--verbose] file...\n",
          stderr);
    exit(2);
}

int main(int argc, char **argv) {
    Connection conns[2];
    size_t conn_count = 0;
    int record = 0, verbose = 0, expect_fail = 0;
    Strings files = {0};
    memset(conns, 0, sizeof conns);
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--driver") == 0 && i + 1 < argc) {
            if (conn_count && !conns[0].lenient) usage();
            /* The driver under test goes first. */
            if (conn_count) conns[1] = conns[0];
            conns[0] = (Connection){.name = "driver", .connstr = argv[++i], .lenient = 0};
            ++conn_count;
        } else if (strcmp(argv[i], "--reference") == 0 && i + 1 < argc) {
            char *eq = strchr(argv[++i], '=');
            if (!eq || conn_count == 2 || (conn_count == 1 && conns[0].lenient)) usage();
            *eq = '\0';
            conns[conn_count++] = (Connection){.name = argv[i], .connstr = eq + 1, .lenient = 1};
        } else if (strcmp(argv[i], "--record") == 0) {
            record = 1;
        } else if (strcmp(argv[i], "--verbose") == 0) {
            verbose = 1;
        } else if (strcmp(argv[i], "--expect-fail") == 0) {
            expect_fail = quiet = 1;
        } else if (argv[i][0] == '-') {
            usage();
        } else {
            strings_push(&files, argv[i]);
        }
    }
    if (!conn_count || !files.n) usage();
    name_crashes();
    for (size_t k = 0; k < conn_count; ++k)
        if (connect_to(&conns[k]) != 0) {
            for (size_t j = 0; j <= k; ++j)
                disconnect(&conns[j]);
            free(files.item);
            return 2;
        }

    long cases = 0, passed = 0, failed = 0, known = 0, malformed = 0;
    for (size_t fi = 0; fi < files.n; ++fi) {
        File f;
        if (read_file(files.item[fi], &f) != 0) {
            fprintf(stderr, "golden_runner: cannot read %s\n", files.item[fi]);
            ++malformed;
            continue;
        }
        size_t at = 0;
        for (;;) {
            Case c;
            int got = next_case(&f, &at, &c);
            if (got == 0) break;
            if (got < 0) {
                ++malformed;
                continue;
            }
            ++cases;
            Outcome outcomes[2];
            running_file = f.path;
            running_line = c.line;
            running_sql = c.sql;
            for (size_t k = 0; k < conn_count; ++k)
                run_case(&conns[k], &c, &outcomes[k]);
            running_file = NULL;
            if (record) {
                record_case(&c, &outcomes[0]);
            } else {
                int all = 1, compared = 0;
                for (size_t k = 0; k < conn_count; ++k) {
                    const Difference *d = conns[k].lenient ? differs_on(&c, conns[k].name) : NULL;
                    if (d) {
                        ++known;
                        if (verbose)
                            printf("%s:%d: not compared on %s: %s\n", f.path, c.line, conns[k].name,
                                   d->reason);
                        continue;
                    }
                    ++compared;
                    if (!check_expected(&f, &c, &conns[k], &outcomes[k])) all = 0;
                }
                if (!c.has_expected && !c.is_error && conn_count == 2 &&
                    !differs_on(&c, conns[1].name) &&
                    !check_agree(&f, &c, &conns[0], &outcomes[0], &conns[1], &outcomes[1]))
                    all = 0;
                if (expect_fail && compared) {
                    /* The harness's own test: every case must be caught. */
                    if (all)
                        printf("%s:%d: FAILED: the mismatch went unnoticed\n  query: %s\n", f.path,
                               c.line, c.sql);
                    all = !all;
                }
                if (!all)
                    ++failed;
                else if (compared)
                    ++passed;
                if (verbose && all && compared) printf("%s:%d: ok\n", f.path, c.line);
            }
            for (size_t k = 0; k < conn_count; ++k)
                outcome_free(&outcomes[k]);
            case_free(&c);
        }
        for (size_t i = 0; i < f.count; ++i)
            free(f.lines[i]);
        free(f.lines);
    }
    for (size_t k = 0; k < conn_count; ++k)
        disconnect(&conns[k]);
    free(files.item);
    if (!record)
        printf("%ld cases: %ld passed, %ld failed, %ld comparisons skipped as known "
               "differences, %ld malformed\n",
               cases, passed, failed, known, malformed);
    return failed || malformed ? 1 : 0;
}
