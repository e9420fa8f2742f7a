/* A driver-to-be that finds the installed library. */
#include <stdio.h>

#include <qbsupp/qbsupp.h>

/* Duplicates a string into a fresh handle and expects a case-insensitive match, checked before the
   handle's release; failure exits with 1. */
int main(void) {
    MemHandle *pool = qb_mem_alloc_handle(NULL);
    char *copy = string_duplicate("installed", pool);
    int ok = copy != NULL && string_compare(copy, "INSTALLED") == 0;
    qb_mem_release_handle(pool);
    printf("consumer: %s\n", ok ? "ok" : "failed");
    return ok ? 0 : 1;
}
