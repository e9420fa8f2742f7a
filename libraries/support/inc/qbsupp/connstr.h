/*
 * connstr.h: connection strings as attribute sets.
 *
 * An AttributeSet is held by the caller (for example inside the driver's
 * connection record); its list, its pairs and their texts are copies in the
 * pool the caller names, and go with that pool.  An attribute made here is
 * one block holding its list item, its pair and both texts: read the pairs
 * freely, but change or free them only through the functions below
 * (ListDelete of an item frees its attribute whole).  Keys added by parsing
 * or by append_pair are stored in upper case; every look-up compares keys
 * without regard to the case of ASCII letters, the same in every locale.
 * The set keeps the order in which keys were first added.
 *
 * The text form is the ODBC one: items key=value separated by ";".  The key
 * runs to the first "=" of the item.  A value that begins with "{" runs to
 * its closing "}", may hold ";", "=" and blanks, and writes a "}" of its own
 * as "}}" (a missing "}" takes the rest of the text, and anything between
 * the "}" and the next ";" is ignored); any other value runs to the next
 * ";".  Nothing is trimmed.  The generators brace a value (doubling each
 * "}") when its key is DRIVER or begins with SQITARGET or REMOTESTRING, or
 * when the value holds ";", "{" or "}" or begins or ends with white space,
 * and write it bare otherwise, so that parsing what they wrote gives the
 * same attributes back.
 *
 * Results: 0 when done; 1 when there was nothing to do; -1 when an argument
 * was refused or memory ran out (the set then holds every attribute whole,
 * as before the call unless the function says otherwise).
 *
 * Cost: a parse or a merge takes time in proportion to the attributes
 * involved.  A set of more than sixteen attributes keeps an index of its
 * keys (in its pool, behind its list record), so look-ups and edits of one
 * key take constant time on average; a list changed with ListDelete or
 * ListAppend is noticed (look-ups then walk it, the next edit re-indexes).
 * A set is changed by one thread at a time; look-ups from several threads
 * are safe while nothing changes it.
 */
#ifndef QBSUPP_CONNSTR_H
#define QBSUPP_CONNSTR_H

#include "qbsupp/common.h"
#include "qbsupp/list.h"
#include "qbsupp/memory.h"

QBSUPP_BEGIN_DECLS

typedef struct AttributePair {
    char *key;   /* upper case, a copy in the pool */
    char *value; /* a copy in the pool */
} AttributePair;

typedef struct AttributeSet {
    int32_t count; /* 0 for an empty set, else the number of attributes added */
    List *pairs;   /* AttributePair pointers, in the order first added */
} AttributeSet;

/* Node types of the blocks the library makes for a set (recycled through
 * the node cache): an attribute whose item, pair and texts fit in
 * QB_ATTRIBUTE_NODE_SIZE bytes, and a set's list record. */
#define NODE_ATTRIBUTE 310
#define NODE_ATTRIBUTE_LIST 311
#define QB_ATTRIBUTE_NODE_SIZE 128

/* parse_connection_string flag: add no DSN=DEFAULT when the text names
 * neither DSN nor DRIVER nor FILEDSN. */
#define QB_CONNSTR_NO_DEFAULT_DSN 1

/* Empties the set (count 0, no pairs) without reading what it held, so it
 * may be called on an uninitialised record; earlier pairs stay in their pool
 * until it is released.  Returns the set (null for null). */
QBSUPP_API AttributeSet *init_con_str(AttributeSet *set);

/* Parses `text` (`length` bytes, or up to its NUL for SQL_NTS; a NUL inside
 * the length ends it) into the set, which is emptied first.  A key given
 * again replaces the earlier value in the earlier position.  An item
 * without "=" ends the parse.  Unless flags has QB_CONNSTR_NO_DEFAULT_DSN,
 * DSN=DEFAULT is added when no DSN, DRIVER or FILEDSN was given.  Returns 0,
 * or -1 for a null set, a null text with a non-zero length, a negative
 * length other than SQL_NTS, or exhausted memory (the set is then empty and
 * what was parsed is freed). */
QBSUPP_API int32_t parse_connection_string(AttributeSet *set, MemHandle *pool, const char *text,
                                           int32_t length, int32_t flags);

/* Sets key to a copy of value: replaces the value of an attribute with that
 * key (in any case), or appends a new attribute with the key in upper case.
 * Returns 0; 1 when value is null (nothing added); -1 when the key is null
 * or holds "=" or ";" (no connection string could carry it) or memory ran
 * out. */
QBSUPP_API int32_t append_pair(AttributeSet *set, const char *key, const char *value,
                               MemHandle *pool);

/* The value of the attribute with the key (in any case), "" for an
 * attribute whose value is null, or null for a null or empty set or an
 * absent key.  The text is the set's own. */
QBSUPP_API const char *get_attribute_value(const AttributeSet *set, const char *key);

/* Gives dst every attribute of src, in src's order: an attribute dst has
 * already (every one with that key) takes src's value, any other is
 * appended.  Returns 0, or -1 when memory ran out (dst then holds what was
 * merged so far, every pair whole). */
QBSUPP_API int32_t merge_connection_string(AttributeSet *dst, const AttributeSet *src,
                                           MemHandle *pool);

/* Gives the first attribute with the key a copy of value.  Returns the
 * copy, or null when the key is absent, value is null or memory ran out
 * (the attribute then keeps its value). */
QBSUPP_API char *modify_connection_string(AttributeSet *set, const char *key, const char *value,
                                          MemHandle *pool);

/* Renames the first attribute with the key to a copy of new_key, as given
 * (not upper-cased).  Returns 0; 1 when the key is absent; -1 when new_key
 * is null or empty or holds "=" or ";", or memory ran out. */
QBSUPP_API int32_t change_connection_string(AttributeSet *set, const char *key, const char *new_key,
                                            MemHandle *pool);

/* Renames the last attribute with old_key to a copy of new_key, unless an
 * attribute with new_key exists.  Returns 0; 1 when nothing was renamed (an
 * empty set, a null or empty key, old_key absent, new_key present); -1 when
 * new_key holds "=" or ";" or memory ran out. */
QBSUPP_API int32_t replace_connection_string(AttributeSet *set, const char *old_key,
                                             const char *new_key, MemHandle *pool);

/* Removes the first attribute with the key and frees it with its texts.
 * Returns 0, or 1 when there was none (empty set, null or empty key). */
QBSUPP_API int32_t delete_connection_string(AttributeSet *set, const char *key, MemHandle *pool);

/* Writes the completed connection string into out (size bytes with the
 * NUL): each attribute as key=value; in order, leaving out Description, and
 * DRIVER when the set has DSN.  Writing stops before the first item that
 * does not fit together with the NUL; the items before it stay.  An empty
 * set writes the empty text.  Returns out, or null for a null out or a size
 * below 1. */
QBSUPP_API char *generate_connection_string(const AttributeSet *set, char *out, int32_t size);

/* As generate_connection_string_ex_n with no size: the caller provides
 * room for the whole text.  Prefer the sized form. */
QBSUPP_API char *generate_connection_string_ex(const AttributeSet *set, char *out);

/* Writes every attribute but ODBCDM as key=value; into out, with the cut
 * rule of generate_connection_string.  Returns out, or null for a null out
 * or a size below 1. */
QBSUPP_API char *generate_connection_string_ex_n(const AttributeSet *set, char *out, int32_t size);

/* Writes the attributes as a list of key=value texts, each ended by a NUL,
 * and a final NUL after the last (an empty set gives two NULs).  An item is
 * written only while it, its NUL and the final NUL fit; the list ends at
 * the first that does not.  Returns out, or null for a null out or a size
 * below 2. */
QBSUPP_API char *generate_connection_string_config(const AttributeSet *set, char *out,
                                                   int32_t size);

/* The generators with ODBC's length report, for SQLDriverConnect and
 * SQLBrowseConnect: each writes what the generator of the same name writes
 * (nothing when out is null or size is too small for it) and stores in
 * *length, when given, the full length of the whole text, whether or not it
 * fitted: without the NUL, or for the config list every byte but the final
 * NUL (a length past INT32_MAX is stored as INT32_MAX).  Returns 0 when the
 * whole text fitted (length < size; also with a null out), 1 when it was
 * cut, for the driver's SQL_SUCCESS_WITH_INFO with "01004".  The cut text
 * ends after a whole item, so it may be shorter than size - 1. */
QBSUPP_API int32_t generate_connection_string_len(const AttributeSet *set, char *out, int32_t size,
                                                  int32_t *length);
QBSUPP_API int32_t generate_connection_string_ex_len(const AttributeSet *set, char *out,
                                                     int32_t size, int32_t *length);
QBSUPP_API int32_t generate_connection_string_config_len(const AttributeSet *set, char *out,
                                                         int32_t size, int32_t *length);

QBSUPP_END_DECLS

#endif /* QBSUPP_CONNSTR_H */
