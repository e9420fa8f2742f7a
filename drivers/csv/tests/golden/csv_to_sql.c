/*
 * csv_to_sql: writes the rows of CSV files as SQL INSERT statements, so that
 * a SQL engine holds exactly the data the CSV driver reads.
 *
 *     csv_to_sql customers.csv products.csv ... > rows.sql
 *
 * Each file's table is its name without the directory and ".csv"; its first
 * row names the columns and is skipped.  The reading rules are the driver's:
 * a UTF-8 BOM at the start is skipped, quoted fields may hold commas,
 * doubled quotes and line breaks, CRLF, LF and a lone CR end a row, empty
 * lines are skipped, an empty unquoted field is NULL and "" is the empty
 * string.  Every other value is written as a quoted text literal: the
 * engine's column types (declared beforehand) decide what it becomes.
 * Exit status 1 with a message on stderr when a file cannot be read or
 * holds an unclosed quote.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
    char *text;
    size_t length;
    size_t capacity;
} Buffer;

static int buffer_put(Buffer *b, char c) {
    if (b->length + 1 >= b->capacity) {
        size_t capacity = b->capacity ? b->capacity * 2 : 64;
        char *grown = realloc(b->text, capacity);
        if (!grown) return -1;
        b->text = grown;
        b->capacity = capacity;
    }
    b->text[b->length++] = c;
    b->text[b->length] = '\0';
    return 0;
}

/* Writes one field as a literal (or NULL). */
static void put_literal(FILE *out, const Buffer *field, int quoted) {
    if (field->length == 0 && !quoted) {
        fputs("NULL", out);
        return;
    }
    fputc('\'', out);
    for (size_t i = 0; i < field->length; ++i) {
        if (field->text[i] == '\'') fputc('\'', out);
        fputc(field->text[i], out);
    }
    fputc('\'', out);
}

/* The character after a line end (CRLF, LF or a lone CR) that c begins;
 * c itself when it is no line end. */
static int after_line_end(FILE *in, int c) {
    if (c == '\r') {
        c = fgetc(in);
        return c == '\n' ? fgetc(in) : c;
    }
    return c == '\n' ? fgetc(in) : c;
}

static int convert(const char *path, FILE *out) {
    FILE *in = fopen(path, "rb");
    if (!in) {
        fprintf(stderr, "csv_to_sql: cannot open %s\n", path);
        return -1;
    }
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    size_t stem = strlen(base);
    if (stem > 4 && strcmp(base + stem - 4, ".csv") == 0) stem -= 4;

    Buffer field = {0};
    int c = fgetc(in);
    if (c == 0xEF) { /* a BOM is three bytes: EF BB BF */
        int c2 = fgetc(in), c3 = fgetc(in);
        if (c2 != 0xBB || c3 != 0xBF) {
            fprintf(stderr, "csv_to_sql: %s: stray byte at the start\n", path);
            fclose(in);
            return -1;
        }
        c = fgetc(in);
    }
    long row = 0; /* rows seen, the header included */
    int fields_in_row = 0;
    int status = 0;
    while (c != EOF && status == 0) {
        /* One field. */
        int quoted = 0;
        field.length = 0;
        if (field.text) field.text[0] = '\0';
        if (c == '"') {
            quoted = 1;
            for (;;) {
                c = fgetc(in);
                if (c == EOF) {
                    fprintf(stderr, "csv_to_sql: %s: unclosed quote\n", path);
                    status = -1;
                    break;
                }
                if (c == '"') {
                    c = fgetc(in);
                    if (c != '"') break;
                }
                if (buffer_put(&field, (char)c) != 0) status = -1;
            }
        }
        /* Unquoted bytes, or bytes after the closing quote, up to the end. */
        while (status == 0 && c != EOF && c != ',' && c != '\n' && c != '\r') {
            if (buffer_put(&field, (char)c) != 0) status = -1;
            c = fgetc(in);
        }
        if (status != 0) break;
        int ends_row = (c == EOF || c == '\n' || c == '\r');
        /* An empty line is no row. */
        if (ends_row && fields_in_row == 0 && field.length == 0 && !quoted) {
            c = after_line_end(in, c);
            continue;
        }
        if (row > 0) {
            if (fields_in_row == 0)
                fprintf(out, "INSERT INTO %.*s VALUES (", (int)stem, base);
            else
                fputs(", ", out);
            put_literal(out, &field, quoted);
        }
        ++fields_in_row;
        if (ends_row) {
            if (row > 0) fputs(");\n", out);
            ++row;
            fields_in_row = 0;
            c = after_line_end(in, c);
        } else {
            c = fgetc(in); /* past the comma */
            if (c == EOF) {
                /* A trailing comma: one more empty field ends the row. */
                if (row > 0) fputs(", NULL);\n", out);
                ++row;
            }
        }
    }
    if (ferror(in)) {
        fprintf(stderr, "csv_to_sql: %s: read error\n", path);
        status = -1;
    }
    free(field.text);
    fclose(in);
    return status;
}

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: csv_to_sql file.csv...\n");
        return 2;
    }
    fputs("BEGIN;\n", stdout);
    for (int i = 1; i < argc; ++i)
        if (convert(argv[i], stdout) != 0) return 1;
    fputs("COMMIT;\n", stdout);
    return fflush(stdout) == 0 ? 0 : 1;
}
