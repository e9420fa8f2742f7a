/* A driver's column values from C against the shared library: a string
 * made, shared, copied and released; a row stored at an odd address and
 * read back; a text rendered into a sized buffer and measured; and the
 * record's layout as C sees it against the library's own use of it. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "qbsupp/qbsupp.h"

/* Follows one string value through sharing, copying, storage in a row and rendering as text.
   Duplicating into the same pool hands back the same record with a higher ref_count, while another
   pool gets a record of its own. name therefore ends with two releases, copy and back with one
   each, all before the two pools go. */
static int failures = 0;
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* Makes a non-null string whose length leaves out the terminator, though room is asked for n + 1
   bytes. The text is copied through data.text as NewValue set it, pointing at the inline buffer. */
static Value *string_value(MemHandle *pool, const char *text) {
    int32_t n = (int32_t)strlen(text);
    Value *v = NewValue(pool, n + 1);
    if (!v) return NULL;
    v->value_type = VT_STRING;
    v->length = n;
    v->binary_length = 0;
    v->no_share = 0;
    v->precision = v->scale = 0;
    v->leading_precision = 2;
    v->seconds_precision = 6;
    v->null_indicator = 0;
    memcpy(v->data.text, text, (size_t)n + 1);
    return v;
}

int main(void) {
    MemHandle *stmt = qb_mem_alloc_handle(NULL);
    MemHandle *other = qb_mem_alloc_handle(NULL);
    unsigned char row[1 + QB_DM_HEADER_SIZE + 16];
    char text[8];
    size_t full = 0;
    Value *name = string_value(stmt, "O'Brien");
    Value *shared, *copy, *back;

    CHECK(name != NULL && name->node_type == NODE_VALUE && name->pool == stmt);
    CHECK(name->inline_data == 1 && name->data.text == name->inline_buffer);
    /* The inline buffer starts right where the record ends, with no padding between, so
       sizeof(Value) plus the text size covers both. */
    CHECK(offsetof(Value, inline_buffer) == sizeof(Value));

    shared = duplicate_value_ex(stmt, name);
    CHECK(shared == name && name->ref_count == 1);
    copy = duplicate_value_ex(other, name);
    CHECK(copy != NULL && copy != name && copy->pool == other);
    CHECK(strcmp(get_string_from_value(copy), "O'Brien") == 0);
    /* Changing the copy shows that its characters are not shared with name. */
    copy->data.text[0] = 'X';
    CHECK(strcmp(get_string_from_value(name), "O'Brien") == 0);

    value_to_dm(row + 1, name);
    /* Eight dots take 9 bytes, enough for the 7 characters and terminator read back, and the
       differing length shows that dm_to_value sets it. */
    back = string_value(other, "........");
    dm_to_value(row + 1, back);
    CHECK(back->length == 7 && strcmp(back->data.text, "O'Brien") == 0);
    CHECK(compare_dm(row + 1, row + 1) == 0 && compare_values(back, name) == 0);

    /* The outer quotes and the doubled inner one make 10 characters; the 8-byte buffer keeps the
       first 7, and full reports all 10. */
    CHECK(value_as_text_n(name, text, sizeof text, &full) == text);
    CHECK(full == 10 && strcmp(text, "'O''Bri") == 0);

    release_value(stmt, name);
    /* ref_count counts the owners beyond the first, so at 0 the record is still alive and may be
       read; the next release is the last. */
    CHECK(name->ref_count == 0);
    release_value(stmt, name);
    release_value(other, copy);
    release_value(other, back);

    qb_mem_release_handle(other);
    qb_mem_release_handle(stmt);
    if (failures == 0) printf("values from C: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
