// The one error exit of every evaluation.
#include <csetjmp>

#include "qbsupp/eval.h"

// Nothing in this frame, or in any frame the jump crosses, needs destroying.
void eval_error_exit(EvalEnv *env, const char *subclass_origin, const char *sqlstate,
                     const char *message) {
    ErrorHeader *target = env->statement ? env->statement->diagnostics : nullptr;
    if (target) {
        SetReturnCode(target, SQL_ERROR);
        // The message is text, never a format: it may carry data.
        PostError(target, 1, 0, nullptr, 0, 0, subclass_origin, sqlstate, "%s",
                  message ? message : "");
    }
    env->result_code = SQL_ERROR;
    std::longjmp(env->jump, -1);
}
