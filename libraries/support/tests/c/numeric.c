/* A driver's NUMERIC column from C against the shared library: a bound
 * SQL_C_NUMERIC value read from text, computed with and handed back as
 * text, and the exported powers-of-two tables read directly. */
#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "qbsupp/qbsupp.h"

/* Takes one decimal through parsing, multiplication, printing and integer conversion, then drives
   a division by zero to its error exit. price carries the state: mult_numeric leaves the product
   in its first operand, and the later checks and the division use that product. The division needs
   a statement with an error header, since it reports there and leaves through env.jump instead of
   returning. */
static int failures = 0;
#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);               \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

int main(void) {
    SQL_NUMERIC_STRUCT price, rate, zero;
    char text[64];
    int32_t full = 0;
    int64_t whole = 0;
    MemHandle *pool = qb_mem_alloc_handle(NULL);
    EnvContext environment = {3};
    StmtContext statement;
    EvalEnv env;

    CHECK(strcmp(factors[10], "1024") == 0);
    CHECK(strcmp(factors[127], "170141183460469231731687303715884105728") == 0);
    CHECK(d_factors[64] == 18446744073709551616.0);
    CHECK(strcmp(max_num, "340282366920938463463374607431768211455") == 0);

    strcpy(text, "  -00012.50");
    CHECK(string_to_numeric(text, &price, 10, 0) == 0);
    /* The magnitude is the unscaled integer, low byte first: 12.50 at scale 2 is 1250, or 0x04e2.
       A sign of 0 means negative. */
    CHECK(price.sign == 0 && price.scale == 2 && price.val[0] == 0xe2 && price.val[1] == 0x04);
    /* Scale 2 cuts 1.105 to 1.10 and does not round it up, so the product is -12.50 * 1.10 =
       -13.75; with 1.11 it would be -13.875. */
    CHECK(create_numeric("1.105", &rate, 5, 2) == 0);
    CHECK(mult_numeric(&price, &rate) == 0);
    CHECK(numeric_to_string(&price, text, sizeof text, &full) == 0);
    CHECK(strcmp(text, "-13.75") == 0 && full == 6);
    CHECK(numeric_to_bigint(&price, &whole) == 0 && whole == -13);
    /* Four bytes hold "-13" and the terminator; the return of 1 reports the lost fraction, and
       full still gives the uncut length. */
    CHECK(numeric_to_string(&price, text, 4, &full) == 1);
    CHECK(strcmp(text, "-13") == 0 && full == 6);

    memset(&statement, 0, sizeof statement);
    statement.diagnostics = CreateErrorHeader(pool, &environment);
    memset(&env, 0, sizeof env);
    env.statement = &statement;
    env.pool = pool;
    int_to_numeric(0, &zero, 1, 0);
    if (setjmp(env.jump) == 0) {
        div_numeric(&price, &zero, &env);
        /* A string literal is never null, so its negation fails the check whenever this line is
           reached. */
        CHECK(!"division by zero returned");
    }
    CHECK(env.result_code == -1);
    CHECK(statement.diagnostics->record_count == 1);

    qb_mem_release_handle(pool);
    if (failures == 0) printf("numeric from C: all checks passed\n");
    return failures == 0 ? 0 : 1;
}
